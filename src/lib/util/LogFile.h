// A daemon's log file.
#pragma once

#include "util/FileDesc.h"
#include "util/Printer.h"

// Appends, so that several processes can share it. When it passes its size limit it becomes "<path>.old", or moves
// into the directory for saved logs, and a new one begins. It is opened and renamed as its owner.
class LogFile : public PrinterObj {
public:
    struct Settings {
        string path;
        long sizeLimit = 0; // none when 0
        bool truncate = false;
        string saveDirectory;
        uid_t owner = 0;
    };

    explicit LogFile(Settings settings);

    bool isOpen() const { return _file.isOpen(); }
    int(dprintfx)(const string& text) override;
    const string& getName() const override { return _settings.path; }
    int descriptor() const override { return _file.fd(); }

    // For every log of the process: while off, full logs are not saved.
    static void enableSaving(bool enabled);

private:
    FileDesc open(int extraFlags) const;
    void rotate();
    bool save() const;

    const Settings _settings;
    Mutex _lock;
    FileDesc _file;
};
