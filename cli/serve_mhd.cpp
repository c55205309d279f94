// libmicrohttpd loaded at run time, by the soname the build found.
#include "serve_mhd.h"

#include <dlfcn.h>

#include <cstring>

mhd_functions mhd;

namespace {

// A function of the library into `fn`; false when it lacks it. The
// pointer dlsym gives is copied, as an object pointer is not a function's.
template <typename F>
bool take(void *lib, const char *name, F &fn, std::string &why) {
  void *p = dlsym(lib, name);
  if (!p) {
    why = std::string(PF_MHD_SONAME) + " has no " + name;
    return false;
  }
  static_assert(sizeof fn == sizeof p, "a function pointer as wide as dlsym's");
  std::memcpy(&fn, &p, sizeof fn);
  return true;
}

}  // namespace

bool load_mhd(std::string &why) {
  if (mhd.start_daemon) return true;
  void *lib = dlopen(PF_MHD_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char *e = dlerror();
    why = e ? e : PF_MHD_SONAME;
    return false;
  }
  mhd_functions f;
  if (!(take(lib, "MHD_stop_daemon", f.stop_daemon, why) &&
        take(lib, "MHD_create_response_from_buffer", f.create_response_from_buffer, why) &&
        take(lib, "MHD_create_response_from_fd_at_offset64", f.create_response_from_fd_at_offset64, why) &&
        take(lib, "MHD_add_response_header", f.add_response_header, why) &&
        take(lib, "MHD_queue_response", f.queue_response, why) &&
        take(lib, "MHD_destroy_response", f.destroy_response, why) &&
        take(lib, "MHD_lookup_connection_value", f.lookup_connection_value, why) &&
        take(lib, "MHD_start_daemon", f.start_daemon, why))) {
    dlclose(lib);
    return false;
  }
  mhd = f;  // the library stays loaded for the run
  return true;
}
