// What scripts/test plants to show that loopback_only.so catches a test reaching past this
// machine: each way out (a name lookup by getaddrinfo, by gethostbyname and through libcurl's
// resolver, a stream connection, a datagram by sendto and by sendmsg, each to an address
// reserved for documentation) must be refused, and each way that stays here (loopback by
// address and by name, a local socket pair) must work. Prints one line per refused way;
// exits non-zero when a way out got through or a local way was refused.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <curl/curl.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int failures;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "planted: %s\n", what);
    ++failures;
  }
}

static struct sockaddr_in address_of(const char* numeric, int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  inet_pton(AF_INET, numeric, &a.sin_addr);
  return a;
}

int main(void) {
  struct addrinfo* found = NULL;
  expect(getaddrinfo("planted-getaddrinfo.invalid", "80", NULL, &found) == EAI_FAIL,
         "getaddrinfo of an outside name was not refused");
  expect(gethostbyname("planted-gethostbyname.invalid") == NULL,
         "gethostbyname of an outside name was not refused");

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, "http://planted-curl.invalid/api/placedworlds/");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  expect(curl_easy_perform(curl) == CURLE_COULDNT_RESOLVE_HOST,
         "libcurl's request to an outside name was not refused at its lookup");
  curl_easy_cleanup(curl);

  struct sockaddr_in outside = address_of("192.0.2.1", 80);
  int stream = socket(AF_INET, SOCK_STREAM, 0);
  expect(connect(stream, (struct sockaddr*)&outside, sizeof outside) == -1 && errno == ENETUNREACH,
         "a connection to an outside address was not refused");
  close(stream);

  struct sockaddr_in outside_dns = address_of("192.0.2.1", 53);
  int datagram = socket(AF_INET, SOCK_DGRAM, 0);
  expect(sendto(datagram, "x", 1, 0, (struct sockaddr*)&outside_dns, sizeof outside_dns) == -1,
         "a datagram to an outside address (sendto) was not refused");
  struct iovec part = {"x", 1};
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_name = &outside_dns;
  message.msg_namelen = sizeof outside_dns;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  expect(sendmsg(datagram, &message, 0) == -1,
         "a datagram to an outside address (sendmsg) was not refused");

  // What stays here: a listener on loopback, reached by address and by name.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in here = address_of("127.0.0.1", 0);
  socklen_t length = sizeof here;
  expect(bind(listener, (struct sockaddr*)&here, sizeof here) == 0 && listen(listener, 4) == 0 &&
             getsockname(listener, (struct sockaddr*)&here, &length) == 0,
         "could not listen on loopback");
  int client = socket(AF_INET, SOCK_STREAM, 0);
  expect(connect(client, (struct sockaddr*)&here, sizeof here) == 0,
         "a connection to loopback was refused");
  close(client);
  char port[16];
  snprintf(port, sizeof port, "%d", ntohs(here.sin_port));
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  expect(getaddrinfo("localhost", port, &hints, &found) == 0, "localhost was not found");
  if (found) {
    client = socket(AF_INET, SOCK_STREAM, 0);
    expect(connect(client, found->ai_addr, found->ai_addrlen) == 0,
           "a connection to localhost was refused");
    close(client);
    freeaddrinfo(found);
  }
  struct sockaddr_in here_dns = address_of("127.0.0.1", 9);
  expect(sendto(datagram, "x", 1, 0, (struct sockaddr*)&here_dns, sizeof here_dns) == 1,
         "a datagram to loopback was refused");
  close(datagram);
  close(listener);

  int pair[2];
  expect(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "no local socket pair");
  struct iovec local_part = {"x", 1};
  struct msghdr local;
  memset(&local, 0, sizeof local);
  local.msg_iov = &local_part;
  local.msg_iovlen = 1;
  expect(sendmsg(pair[0], &local, 0) == 1, "a message over a local socket pair was refused");
  close(pair[0]);
  close(pair[1]);
  return failures == 0 ? 0 : 1;
}
