// Who a job belongs to, and how a process takes on that identity.
#pragma once

#include "sdo/Context.h"
#include "util/UserId.h"

#include <memory>

enum : QV_Specification {
    QV_VarCredentialUname = 18001,
    QV_VarCredentialUid = 18002,
    QV_VarCredentialGname = 18003,
    QV_VarCredentialGid = 18004,
    QV_VarCredentialFlags = 18005,
};

// The operations that change the identity need root as the real or saved user, and concern the calling thread. After
// initGroupList they make system calls only, so a threaded daemon calls that before it forks. Its holder guards it.
class Credential : public Context {
public:
    enum return_code {
        OKAY = 0,
        UNKNOWN_USER = 1,
        UID_MISMATCH = 2,
        GID_MISMATCH = 3,
        SET_UID_FAILED = 4,
        SET_GID_FAILED = 5,
        SET_GROUPS_FAILED = 6,
        NOT_AUTHORIZED = 7,
        SET_DCECREDS_FAILED = 14,
        PAM_SESSION_OPEN_FAILED = 25,
        PAM_OPEN_FAILED = 26,
    };

    // What the user held at submission besides the ids.
    enum Flag { AfsTokens = 0x1, DceCredentials = 0x4, SecurityContext = 0x1000 };
    // With any of these the starter asks the scheduler daemon for a fresh credential.
    static constexpr int Perishable = AfsTokens | DceCredentials | SecurityContext;

    Credential() = default;
    explicit Credential(const Account& account);

    QV_Type sub_type() const override { return QV_CredentialType; }
    const AttributeTable& attributes() const override;

    bool isPrivileged() const { return uid == RootUid; }
    bool isSet(int mask) const { return (flags & mask) != 0; }
    // This machine's entry for `uname`; null until an operation below has found it.
    const Account* passwordEntry() const { return _local ? &_local->account : nullptr; }

    // Looks the user and the user's groups up on this machine.
    return_code initGroupList();
    // Whether `uid` is that user's here, and whether the user belongs to `gid`.
    return_code verifyUid();
    return_code verifyGid();
    // Whether the credential still is what this machine knows of the user; `detail` says why not.
    return_code authorized(string& detail);

    // Acts as the user, with the user's groups, but keeps the way back to root.
    return_code setUserEuid();
    return_code setGroups();
    return_code setUserRgidEgid();
    // These two give up root for good; the second sets the group first.
    return_code setUserRuidEuid();
    return_code setProcessCredentials();
    // Applies the user's login limits through the PAM service "corval", as root. The program must link libpam.
    return_code setLimitCredentials();

    // Installs what the flags name. This platform has no DCE, so a credential that needs it fails.
    return_code setCredentials();
    void removeCredentials() { _installFailed = false; }

    // These append whole lines. The last two add nothing unless setCredentials failed.
    void errorMsg(return_code code, const char* program, string& text) const;
    void mailMsg(const char* program, string& text) const;
    void getSupplimentalMsg(const char* program, string& text) const;

    string uname;
    string gname;
    uid_t uid = -1;
    gid_t gid = -1;
    int flags = 0;

private:
    struct LocalUser {
        Account account;
        std::vector<gid_t> groups;
    };

    return_code resultOf(bool succeeded, return_code failure);

    std::shared_ptr<const LocalUser> _local;
    int _error = 0; // of the system call that failed last
    bool _installFailed = false;
};
