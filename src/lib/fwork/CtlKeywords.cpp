// The words in which an administrator gives a control request.
#include "fwork/CmdParms.h"

namespace {

struct Phrase {
    const char* words;
    CtlType request;
    // With this set, at least one word must follow the phrase, and whatever follows becomes the
    // class list.
    bool takesList = false;
};

// No input fits two entries: "drain startd" alone gives DRAINSTARTD, and with a third word only
// DRAINCLASS fits.
constexpr Phrase Phrases[] = {
    {"version", VERSION},
    {"start", BOOT},
    {"start drained", BOOTDRAINED},
    {"stop", SHUTDOWN},
    {"recycle", RECYCLE},
    {"reconfig", REREAD_CONFIG},
    {"dumplogs", DUMPLOGS},
    {"dumplogs buffer", DUMPLOGS},
    {"dumplogs locks", DUMPLOCKS},
    {"flush", FLUSH},
    {"suspend", SUSPEND},
    {"drain", DRAIN},
    {"drain schedd", DRAINSCHEDD},
    {"drain startd", DRAINSTARTD},
    {"drain startd", DRAINCLASS, true},
    {"resume", RESUME},
    {"resume schedd", RESUMESCHEDD},
    {"resume startd", RESUMESTARTD},
    {"resume startd", RESUMECLASS, true},
    {"purge", PURGE, true},
    {"capture", CAPTURE, true},
    {"ckconfig", CKCONFIG},
    {"rmshm", RMSHM},
};

} // namespace

// A word too many is refused: "stop node3" must not stop this machine.
CtlParms::Parsing CtlParms::setCtlParms(const Strings& words)
{
    for (const Phrase& phrase : Phrases) {
        const Strings fixed = split(phrase.words);
        // The count is compared first, so that std::equal never reads past the end of a shorter
        // input.
        const bool fits = phrase.takesList ? words.size() > fixed.size() : words.size() == fixed.size();
        if (fits && std::equal(fixed.begin(), fixed.end(), words.begin())) {
            request = phrase.request;
            classList.assign(words.begin() + fixed.size(), words.end());
            // CAPTURE takes exactly one name; the request and the list are already set when a
            // second one is refused.
            return request == CAPTURE && classList.size() > 1 ? BadKeyword : Parsed;
        }
    }
    // A lone "purge" or "capture" gets here because its list is empty; no words at all end as
    // BadKeyword.
    const string keyword = words.empty() ? string() : words.front();
    if (keyword == "purge")
        return NoMachineList;
    if (keyword == "capture")
        return NoEventName;
    return keyword == "dumplogs" ? BadDumpArgument : BadKeyword;
}
