// The one translation unit that compiles Asio, its TLS glue and Beast; every other
// file includes only their headers (see the separate-compilation definitions).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
