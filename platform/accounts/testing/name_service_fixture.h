// Test support: a name service in files of the passwd and group formats,
// with local accounts (root, a system account, alice in sudo, bob, carol
// whose primary group is sudo, the overflow account), two accounts of the
// domain CORP (dave in its "domain admins") and one of lab.example.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/accounts/accounts.h"

namespace qv::testing {

inline qv::accounts::FileNameService name_service_fixture(const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/passwd") << "root:x:0:0:root:/root:/bin/bash\n"
                                    "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n"
                                    "alice:x:1000:1000::/home/alice:/bin/bash\n"
                                    "bob:x:1001:1001::/home/bob:/bin/bash\n"
                                    "carol:x:1002:27::/home/carol:/bin/bash\n"
                                    "nobody:x:65534:65534::/nonexistent:/bin/false\n"
                                    "CORP\\dave:*:20001:20000::/home/dave:/bin/bash\n"
                                    "CORP\\erin:*:20002:20000::/home/erin:/bin/bash\n"
                                    "frank@lab.example:*:30001:30000::/home/f:/bin/sh\n";
  std::ofstream(dir + "/group") << "root:x:0:\n"
                                   "sudo:x:27:alice\n"
                                   "wheel:x:10:\n"
                                   "users:x:100:bob,alice\n"
                                   "CORP\\domain admins:x:20512:CORP\\dave\n"
                                   "CORP\\domain users:x:20000:\n";
  return {dir + "/passwd", dir + "/group"};
}

}  // namespace qv::testing
