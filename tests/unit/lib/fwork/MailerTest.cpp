// The operating system's error log, as the standard error stream shows it.
#include "fwork/Mailer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

namespace {

using testing::EndsWith;

TEST(OXRErrorLog, AnEntryCarriesItsTopicAndPlaceWithItsText)
{
    // LOG_PERROR also copies each entry to standard error, where the capture can read it.
    openlog("MailerTest", LOG_PERROR, LOG_DAEMON);
    testing::internal::CaptureStderr();
    // The entry carries the line of the OXRErrorLog call, so that call must stay directly below
    // this line.
    const unsigned line = __LINE__ + 1;
    OXRErrorLog(0xEF583C1A, "%s is unable to serve as alternate %s", "r2.test", "Central Manager");
    const std::string shown = testing::internal::GetCapturedStderr();
    closelog();
    EXPECT_THAT(shown, EndsWith(": EF583C1A MailerTest.cpp:" + std::to_string(line) +
                                ": r2.test is unable to serve as alternate Central Manager\n"));
}

} // namespace
