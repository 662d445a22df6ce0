/*
 * xuproxy.h - the forward proxy of the network tests: tinyproxy on
 * loopback that wants Basic proxy credentials.
 *
 *   const xupeers::Proxy *p = xupeers::proxy();
 *       tinyproxy on 127.0.0.1:p->port. Every request through it, CONNECT
 *       included, needs "Proxy-Authorization: Basic" with p->user and
 *       p->password; without them it answers 407 with
 *       "Proxy-Authenticate: Basic realm=..." and closes. It speaks HTTP/1.0
 *       to its clients, so each request costs one connection; CONNECT may go
 *       to any port of 127.0.0.1 (nginx's TLS server, a byte server). The
 *       CTest fixture "proxy" (tests/peers_proxy.cmake) starts one for the
 *       whole run; when it is not running, the first call starts a private
 *       one for this process, stopped at exit. nullptr when tinyproxy cannot
 *       be started (the reason is printed).
 */
#ifndef XUPROXY_H
#define XUPROXY_H

#include <cstdint>
#include <string>

namespace xupeers {

struct Proxy {
    uint16_t port = 0;
    std::string user;
    std::string password;
};

const Proxy *proxy();

/* The proxy script and the directory of the fixture's proxy. */
std::string proxyScript();
std::string proxyDir();

} // namespace xupeers

#endif
