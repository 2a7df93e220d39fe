#pragma once

// Tests run as root, where every device opens. A user without rights to a device is made here:
// the body runs in a forked child that has dropped to the unprivileged user nobody (uid and gid
// 65534, no supplementary groups), and what it returns comes back through a pipe.

#include <functional>
#include <optional>
#include <string>

constexpr unsigned kNobody = 65534;

// Empty when the child could not drop its rights or did not finish within timeoutMs.
std::optional<std::string> runUnprivileged(const std::function<std::string()> &body,
                                           int timeoutMs = 15000);
