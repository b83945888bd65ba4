// What the host adds to the line after a run: the folder the run was in
// and the system's own words for what it refused. Asked only when the line
// is written, so that a run without it costs nothing more. Each host has
// its own telling.cc; the build compiles exactly one.
#ifndef HOSTS_HOST_TELLING_H_
#define HOSTS_HOST_TELLING_H_

#include <cstdint>
#include <string_view>

namespace hosts {

// The current folder's full name as the host writes it (/bbs/node1,
// C:\BBS\NODE1); empty when the host would not tell.
std::string_view host_folder();

// The host's own words for `code`, an error number its file services gave
// in a HostError, without a line end or a closing full stop. Empty for 0
// and for a number the host has no words for. Valid until the next call.
std::string_view host_cause(std::uint32_t code);

}  // namespace hosts

#endif  // HOSTS_HOST_TELLING_H_
