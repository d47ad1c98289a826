// A user's login limits. In a file of its own, so that only the programs that apply them need libpam.
#include "job/Credential.h"

#include <security/pam_appl.h>
#include <unistd.h>

namespace {

constexpr const char* Service = "corval";
constexpr const char* ServiceFile = "/etc/pam.d/corval";

int refuseConversation(int, const pam_message**, pam_response**, void*)
{
    return PAM_CONV_ERR;
}

} // namespace

Credential::return_code Credential::setLimitCredentials()
{
    // Without a file of its own PAM would run the catch-all service, which opens a whole login session.
    const pam_conv conversation{refuseConversation, nullptr};
    pam_handle_t* session = nullptr;
    if (access(ServiceFile, F_OK) != 0 || pam_start(Service, uname.c_str(), &conversation, &session) != PAM_SUCCESS)
        return PAM_OPEN_FAILED;
    const int result = pam_open_session(session, PAM_SILENT);
    if (result == PAM_SUCCESS)
        pam_close_session(session, PAM_SILENT);
    pam_end(session, result);
    return result == PAM_SUCCESS ? OKAY : PAM_SESSION_OPEN_FAILED;
}
