// What a starter writes down about its step, so that another can finish the step after a crash.
#pragma once

#include "util/FileDesc.h"
#include "util/SharedFolder.h"
#include "util/Text.h"

#include <initializer_list>
#include <utility>
#include <vector>

// An append-only file of records, each a key and a text. It is opened once, so it can be written under any effective
// user. The execution daemon removes it after the step.
class StatusFile {
public:
    enum status_data {
        RUN_EPILOG = 8,
        RUN_UE_EPILOG = 9,
        SWITCH_TABLE = 10,
        FREE_RSET = 25,
        ENV = 102,
        PROLOG_ENV = 103,
        WINDOW = 104,
        RSET_LIST = 106,
        SCHEDD_HOST = 107,
        STARTER_ENV = 108, // an entry that the starter put into the user set: "add NAME=value" or "set NAME=value"
    };
    enum return_code { STATUS_FILE_OK = 0, STATUS_FILE_FAILURE = 2 };

    static string pathOf(const string& executeDirectory, const string& stepId);

    // Keeps the records that are there. Users can write to the directory, so whatever else has the name is replaced
    // (see claimName).
    StatusFile(const string& executeDirectory, const string& stepId, const Claimant& claimant);

    return_code save(status_data key, const string& text);
    return_code save(status_data key, int number) { return save(key, string(number)); }

    // A list gets every record of the key appended; a single value is the last one, or empty or 0 when there is none.
    return_code restore(status_data key, Strings& texts);
    // Every record of any of the keys, in the order in which they were saved.
    return_code restore(std::initializer_list<status_data> keys, std::vector<std::pair<status_data, string>>& records);
    return_code restore(status_data key, string& text);
    return_code restore(status_data key, int& number);

private:
    struct Record {
        int key;
        string text;
    };

    std::optional<std::vector<Record>> readRecords();

    FileDesc _file;
};
