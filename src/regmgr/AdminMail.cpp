// The failure reports for subnets and for the own interfaces.
#include "regmgr/AdminMail.h"

#include "cluster/Heartbeats.h"
#include "fwork/Mailer.h"

namespace regmgr {
namespace {

// Words the loss of a subnet or of an own interface as one line of text, which is logged and then
// mailed to the administrators. The public functions only build the report; the helper they share
// does the rest.
void mailFailure(const char* topic, const string& report)
{
    dprintfx(Debug::Daemon, "Sending region manager %s failure mail notification to administrators.\n", topic);
    // The report goes in as an argument, so a percent sign in a name is not read as a format.
    dprintfx(Debug::Always, "%s", report.c_str());
    LocalMailer(settings().administrators, "Corval Region Notification")
        .append_line("%1$s: Failure report from region manager daemon on machine: %2$s\n", dprintf_command(),
                     localHostName().c_str())
        .append(report)
        .send();
}

} // namespace

void mailToAdminSubnetDown(const string& subnet)
{
    mailFailure("subnet", formatted("%1$s: The subnet %2$s is down.\n", dprintf_command(), subnet.c_str()));
}

void mailToAdminAdapterDown(const QvAdapter& adapter)
{
    // A subnet that cannot be worked out leaves a gap in the sentence; the mail still goes out.
    const string subnet = QvAdapterHeartbeat::getSubnet(adapter.interface()).value_or("");
    mailFailure(
        "adapter",
        formatted("%1$s: The region manager interface %2$s with IP address %3$s connected to subnet %4$s is down.\n",
                  dprintf_command(), adapter.interfaceName.c_str(), adapter.interface().address.c_str(),
                  subnet.c_str()));
}

} // namespace regmgr
