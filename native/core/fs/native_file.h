// The platform's owner of an open file, and what a replaced file keeps of the one it replaces:
// the one place where the file classes' members differ between POSIX and Windows.
#pragma once

#ifdef _WIN32
#include "unique_handle.h"
#else
#include <sys/types.h>

#include "unique_fd.h"
#endif

namespace tolva::fs {

#ifdef _WIN32
using NativeFile = UniqueHandle;
struct KeptAttributes {
  DWORD attributes = 0;  // hidden, system, archive, not indexed
};
#else
using NativeFile = UniqueFd;
struct KeptAttributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
#endif

}  // namespace tolva::fs
