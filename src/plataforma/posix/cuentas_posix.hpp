// Unix accounts written as SIDs, as the Linux backends report owners: root
// stands for Local System ("S-1-5-18"), any other uid is "S-1-22-1-<uid>"
// (the form Samba gives Unix users).
#pragma once

#include <sys/types.h>

#include <string>

namespace norvek::plataforma::posix {

inline std::string sidDeUid(uid_t uid) {
    if (uid == 0) return "S-1-5-18";
    return "S-1-22-1-" + std::to_string(uid);
}

}  // namespace norvek::plataforma::posix
