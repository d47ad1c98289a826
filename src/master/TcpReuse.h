// The kernel's recycling of closed connections, which an administrator may allow while the daemons are stopped.
#pragma once

#include "util/FileDesc.h"
#include "util/String.h"
#include "util/UserId.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace master {

// Does nothing where the kernel has no such switch.
class TcpReuse {
public:
    explicit TcpReuse(string path = "/proc/sys/net/ipv4/tcp_tw_recycle") : _path(std::move(path)) {}

    void allow() { tcp_reuse_env_var_set = true; }
    void modifyTCPreuse()
    {
        if (tcp_reuse_env_var_set && change('0', '1'))
            tcp_reuse_setting_modified = true;
    }
    void restoreTCPreuse()
    {
        if (tcp_reuse_setting_modified && change('1', '0'))
            tcp_reuse_setting_modified = false;
    }

private:
    bool change(char from, char to) const
    {
        const EffectiveUser root(RootUid);
        FileDesc setting = FileDesc::open(_path.c_str(), O_RDWR);
        char present = 0;
        return setting && setting.readAll(&present, 1) && present == from && pwrite(setting.fd(), &to, 1, 0) == 1;
    }

    const string _path;
    std::atomic<bool> tcp_reuse_env_var_set = false;
    std::atomic<bool> tcp_reuse_setting_modified = false;
};

} // namespace master
