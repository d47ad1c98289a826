// Mail, and the operating system's error log.
#pragma once

#include "util/Text.h"

// Hands one mail to the configured mail command, and does not wait for it.
class LocalMailer {
public:
    // Recipients and subject may be a user's text: neither can become an option or a header.
    // Nor can the body become a command.
    LocalMailer(const Strings& recipients, const string& subject);

    LocalMailer& append(std::string_view text);
    LocalMailer& append_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // False when there is no recipient, or the command cannot be started.
    bool send() const;

private:
    Strings _recipients;
    string _subject;
    string _body;
};

void OXRErrorLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
