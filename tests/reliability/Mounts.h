// Small file systems for disk faults: a tmpfs of a few pages (a full disk) or one mounted
// read-only, under the test's temporary home. Mounting needs root; without it a test skips.
#pragma once

#include "tests/support/TestEnvironment.h"

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace testsupport {

class ScratchMount {
public:
    // `sizeKiB` of space; read-only when asked (then it is empty and stays so).
    ScratchMount(std::size_t sizeKiB, bool readOnly) : path_(makeTempDir(readOnly ? "ro-mount" : "small-mount")) {
        std::string options = "size=" + std::to_string(sizeKiB) + "k,mode=0755";
        if (::mount("tmpfs", path_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = std::strerror(errno);
        }
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why it could not be mounted, for the skip message.
    std::string whyNot() const {
        return "cannot mount a tmpfs (" + why_ + "); disk-fault tests need root" +
               (::geteuid() == 0 ? " and the mount capability" : "");
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string why_;
};

// Runs `f` on a thread that has given up the rights to read, search and write files whatever
// their permissions (which root has), so permission bits apply to it as to anyone. Capabilities
// belong to a thread, so the rest of the process keeps its own.
inline void withoutPermissionOverride(const std::function<void()>& f) {
    std::thread t([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
            ::syscall(SYS_capset, &header, data);
        }
        f();
    });
    t.join();
}

}  // namespace testsupport
