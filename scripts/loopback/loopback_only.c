// Keeps a process on this machine: preloaded (LD_PRELOAD), it refuses every connection and
// datagram to an Internet address outside loopback (127.0.0.0/8, ::1) and every name lookup
// other than of localhost, and appends one line per refusal to the file that
// VEXEL_LOOPBACK_LOG names (standard error without it): process id, parent, program, what.
// Local sockets (AF_UNIX, netlink) pass untouched. scripts/test runs the test suites under it.
//
// The sanitizer runtimes are linked into the test programs and intercept these functions
// themselves; they then call the next definition in the search order, which is this one.
// glibc's resolver talks to the name server through its own internal calls, which no
// preloaded library sees, so lookups are refused here, where they begin.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// The log is written with raw system calls: the libc wrappers are themselves intercepted by
// the sanitizers, and this code may run inside one of their interceptors.
static void refused(const char* what, ...) {
  char line[1024], program[256];
  long n = syscall(SYS_readlinkat, AT_FDCWD, "/proc/self/exe", program, sizeof program - 1);
  program[n > 0 ? n : 0] = '\0';
  int used = snprintf(line, sizeof line, "pid %ld (parent %ld) %s: ", (long)syscall(SYS_getpid),
                      (long)syscall(SYS_getppid), n > 0 ? program : "?");
  va_list args;
  va_start(args, what);
  if (used > 0 && used < (int)sizeof line) {
    used += vsnprintf(line + used, sizeof line - used, what, args);
  }
  va_end(args);
  if (used < 0) return;
  if (used > (int)sizeof line - 2) used = (int)sizeof line - 2;
  line[used++] = '\n';
  const char* path = getenv("VEXEL_LOOPBACK_LOG");
  long fd = 2;
  if (path && *path) {
    fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fd = 2;
  }
  // One write to a file opened for appending: lines of several processes never interleave.
  syscall(SYS_write, fd, line, (size_t)used);
  if (fd != 2) syscall(SYS_close, fd);
}

static int is_loopback_v4(const struct in_addr* a) {
  return (ntohl(a->s_addr) >> 24) == 127;
}

static int is_loopback_v6(const struct in6_addr* a) {
  if (IN6_IS_ADDR_LOOPBACK(a)) return 1;
  if (IN6_IS_ADDR_V4MAPPED(a)) {
    struct in_addr v4;
    memcpy(&v4, &a->s6_addr[12], 4);
    return is_loopback_v4(&v4);
  }
  return 0;
}

// Whether a destination stays on this machine; writes the address into text when it does not.
static int stays_local(const struct sockaddr* to, socklen_t length, char* text, size_t size) {
  if (!to) return 1;
  if (to->sa_family == AF_INET && length >= (socklen_t)sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)to;
    if (is_loopback_v4(&in->sin_addr)) return 1;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
    snprintf(text, size, "%s port %u", address, ntohs(in->sin_port));
    return 0;
  }
  if (to->sa_family == AF_INET6 && length >= (socklen_t)sizeof(struct sockaddr_in6)) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)to;
    if (is_loopback_v6(&in6->sin6_addr)) return 1;
    char address[INET6_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET6, &in6->sin6_addr, address, sizeof address);
    snprintf(text, size, "[%s] port %u", address, ntohs(in6->sin6_port));
    return 0;
  }
  return 1;  // AF_UNIX, AF_NETLINK, AF_UNSPEC (which dissolves a datagram socket's peer)
}

// Names that resolve on this machine alone: localhost and its kin, and numeric loopback.
static int local_name(const char* name) {
  if (!name) return 1;  // an address to listen on
  static const char* const kLocal[] = {"localhost", "localhost.", "localhost.localdomain",
                                       "ip6-localhost", "ip6-loopback"};
  for (size_t i = 0; i < sizeof kLocal / sizeof kLocal[0]; ++i) {
    if (strcasecmp(name, kLocal[i]) == 0) return 1;
  }
  size_t length = strlen(name);
  static const char kSuffix[] = ".localhost";
  if (length > sizeof kSuffix - 1 && strcasecmp(name + length - (sizeof kSuffix - 1), kSuffix) == 0) {
    return 1;
  }
  struct in_addr v4;
  struct in6_addr v6;
  if (inet_pton(AF_INET, name, &v4) == 1) return is_loopback_v4(&v4);
  if (inet_pton(AF_INET6, name, &v6) == 1) return is_loopback_v6(&v6);
  return 0;
}

#define NEXT(name)                                                   \
  static __typeof__(name)* next_##name;                              \
  if (!next_##name) next_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

int connect(int fd, const struct sockaddr* to, socklen_t length) {
  NEXT(connect);
  char text[128];
  if (!stays_local(to, length, text, sizeof text)) {
    refused("connect to %s", text);
    errno = ENETUNREACH;
    return -1;
  }
  return next_connect(fd, to, length);
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t length) {
  NEXT(sendto);
  char text[128];
  if (!stays_local(to, length, text, sizeof text)) {
    refused("sendto %s", text);
    errno = ENETUNREACH;
    return -1;
  }
  return next_sendto(fd, data, size, flags, to, length);
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  NEXT(sendmsg);
  char text[128];
  if (message && !stays_local(message->msg_name, message->msg_namelen, text, sizeof text)) {
    refused("sendmsg to %s", text);
    errno = ENETUNREACH;
    return -1;
  }
  return next_sendmsg(fd, message, flags);
}

int sendmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags) {
  NEXT(sendmmsg);
  char text[128];
  for (unsigned int i = 0; messages && i < count; ++i) {
    const struct msghdr* m = &messages[i].msg_hdr;
    if (!stays_local(m->msg_name, m->msg_namelen, text, sizeof text)) {
      refused("sendmmsg to %s", text);
      errno = ENETUNREACH;
      return -1;
    }
  }
  return next_sendmmsg(fd, messages, count, flags);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  NEXT(getaddrinfo);
  if (!local_name(node)) {
    refused("look up %s", node);
    return EAI_FAIL;
  }
  return next_getaddrinfo(node, service, hints, result);
}

int getnameinfo(const struct sockaddr* address, socklen_t length, char* host, socklen_t host_size,
                char* service, socklen_t service_size, int flags) {
  NEXT(getnameinfo);
  char text[128];
  if (host && !(flags & NI_NUMERICHOST) && !stays_local(address, length, text, sizeof text)) {
    refused("look up the name of %s", text);
    return EAI_FAIL;
  }
  return next_getnameinfo(address, length, host, host_size, service, service_size, flags);
}

struct hostent* gethostbyname(const char* name) {
  NEXT(gethostbyname);
  if (!local_name(name)) {
    refused("look up %s", name);
    h_errno = NO_RECOVERY;
    return NULL;
  }
  return next_gethostbyname(name);
}

struct hostent* gethostbyname2(const char* name, int family) {
  NEXT(gethostbyname2);
  if (!local_name(name)) {
    refused("look up %s", name);
    h_errno = NO_RECOVERY;
    return NULL;
  }
  return next_gethostbyname2(name, family);
}

int gethostbyname_r(const char* name, struct hostent* entry, char* buffer, size_t size,
                    struct hostent** result, int* error) {
  NEXT(gethostbyname_r);
  if (!local_name(name)) {
    refused("look up %s", name);
    *result = NULL;
    *error = NO_RECOVERY;
    return ENETUNREACH;
  }
  return next_gethostbyname_r(name, entry, buffer, size, result, error);
}

int gethostbyname2_r(const char* name, int family, struct hostent* entry, char* buffer,
                     size_t size, struct hostent** result, int* error) {
  NEXT(gethostbyname2_r);
  if (!local_name(name)) {
    refused("look up %s", name);
    *result = NULL;
    *error = NO_RECOVERY;
    return ENETUNREACH;
  }
  return next_gethostbyname2_r(name, family, entry, buffer, size, result, error);
}
