// WebKitGTK moves some of its own threads to the real-time policy SCHED_RR whenever the process
// may do so: the IPC receive queues of the UI process, the web process's event dispatcher and
// scrolling threads, the network process's storage thread. Those threads allocate from the same
// allocator as the main threads, whose locks spin and yield; a real-time thread that preempts a
// main thread holding such a lock keeps that main thread off its processor until the kernel
// moves it elsewhere. Seen here as the window's main loop standing still for 200-500 ms at a
// time during a long batch of uploads, while the rest of the machine was not late.
//
// A process may take a real-time policy when it holds CAP_SYS_NICE (a program run as root, as
// in containers and test machines) or when RLIMIT_RTPRIO allows it; so both are dropped here,
// for this process and, through the capability bounding set and the inherited limit, for the
// processes it starts. The window needs neither: its threads run under the normal policy, as
// they do for a user without those rights. (WebKit may still ask RealtimeKit over D-Bus where
// that service runs; that grant is bounded by RLIMIT_RTTIME and is left to the desktop.)
#include "thread_priority.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolva::shell::gtk {

void keep_threads_off_real_time() {
  // The soft limit only: lowering it needs no right.
  struct rlimit limit {};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != 0) {
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_RTPRIO, &limit);
  }

  // Out of the bounding set first (that needs CAP_SETPCAP, which only a privileged process
  // has), so that a process started later, as root, does not get it back at exec; then out of
  // the ambient, inheritable, permitted and effective sets of this process.
  prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_NICE, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  const unsigned word = CAP_TO_INDEX(CAP_SYS_NICE);
  const unsigned bit = CAP_TO_MASK(CAP_SYS_NICE);
  if (((data[word].effective | data[word].permitted | data[word].inheritable) & bit) == 0) return;
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  syscall(SYS_capset, &header, data);
}

}  // namespace tolva::shell::gtk
