// The parameter records of the commands' requests.
#pragma once

#include "fwork/TransAction.h"
#include "sdo/Context.h"

enum : QV_Specification { QV_VarCmdParmsUserName = 12001, QV_VarCmdParmsUid };

// Says which user asks. That is a claim: the receiver compares it with the verified caller.
class CmdParms : public Context {
public:
    QV_Type sub_type() const override { return QV_CmdParmsType; }
    const AttributeTable& attributes() const override { return table(); }

    // Names the real user of this process.
    void nameRealUser();
    // Whether the user exists on this machine under that id.
    bool namesValidUser() const;

    string userName;
    uid_t uid = -1;

protected:
    static const AttributeTable& table();
};

enum CtlType : int {
    BOOT = 0,
    SHUTDOWN = 1,
    RECYCLE = 2,
    REREAD_CONFIG = 3,
    DRAIN = 4,
    DRAINSTARTD = 5,
    DRAINSCHEDD = 6,
    DRAINCLASS = 7,
    FLUSH = 8,
    PURGE = 9,
    SUSPEND = 10,
    RESUME = 11,
    RESUMESTARTD = 12,
    RESUMESCHEDD = 13,
    RESUMECLASS = 14,
    CAPTURE = 15,
    VERSION = 16,
    PURGESCHEDD = 17,
    BOOTDRAINED = 18,
    DUMPLOGS = 19,
    CKCONFIG = 20,
    RMSHM = 21,
    DUMPLOCKS = 22,
};

enum : QV_Specification { QV_VarCtlParmsType = 12101, QV_VarCtlParmsClassList };

// A control request.
class CtlParms : public CmdParms {
public:
    QV_Type sub_type() const override { return QV_CtlParmsType; }
    const AttributeTable& attributes() const override;

    enum Parsing { Parsed = 0, NoMachineList = -1, BadKeyword = -2, NoEventName = -3, BadDumpArgument = -4 };
    // Takes the request from the keyword of a command line and the words after it.
    Parsing setCtlParms(const Strings& words);

    CtlType request = BOOT;
    Strings classList; // or the machines to purge, or the name of the event to capture
};
