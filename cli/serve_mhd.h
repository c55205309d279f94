// libmicrohttpd, loaded when serve starts rather than with the command:
// every other command then starts without it and the GnuTLS libraries it
// brings, which took about a third of a bare start. The functions keep the
// types the library's header gives them.
#pragma once

#include <microhttpd.h>

#include <string>

struct mhd_functions {
  decltype(&MHD_start_daemon) start_daemon = nullptr;
  decltype(&MHD_stop_daemon) stop_daemon = nullptr;
  decltype(&MHD_create_response_from_buffer) create_response_from_buffer = nullptr;
  decltype(&MHD_create_response_from_fd_at_offset64) create_response_from_fd_at_offset64 = nullptr;
  decltype(&MHD_add_response_header) add_response_header = nullptr;
  decltype(&MHD_queue_response) queue_response = nullptr;
  decltype(&MHD_destroy_response) destroy_response = nullptr;
  decltype(&MHD_lookup_connection_value) lookup_connection_value = nullptr;
};

// The functions, once load_mhd has succeeded.
extern mhd_functions mhd;

// Loads the library by the soname it was built against, and its functions;
// false, with the reason in `why`, when it cannot. Loading again does nothing.
bool load_mhd(std::string &why);
