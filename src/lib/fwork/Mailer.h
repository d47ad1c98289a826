// Mail, and the operating system's error log.
#pragma once

#include "util/Text.h"

#include <cstdint>
#include <source_location>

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

// What an entry of the operating system's error log names besides its text: its topic and the place that writes it.
struct ErrorLogSource {
    // Converts from the topic's identifier, taking the caller's place.
    ErrorLogSource(uint32_t topic, std::source_location place = std::source_location::current())
        : identifier(topic), place(place)
    {}

    uint32_t identifier;
    std::source_location place;
};

void OXRErrorLog(ErrorLogSource source, const char* format, ...) __attribute__((format(printf, 2, 3)));
