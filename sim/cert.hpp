#pragma once
// Certificates for the simulator's TLS listeners: a throw-away certificate authority that
// signs one server certificate for 127.0.0.1 and localhost. Clients trust the authority's
// PEM (the CA file) and keep every check on, exactly as against the real broker.

#include <string>

namespace belnox::sim {

struct Certificates {
    std::string ca_pem;    // the authority's certificate: what clients trust
    std::string cert_pem;  // server certificate followed by the authority (the chain served)
    std::string key_pem;   // server private key; kept in memory, never written
    std::string error;     // empty on success
};

// Fresh P-256 keys; valid from one hour ago for 30 days; subject alternative names
// IP:127.0.0.1 and DNS:localhost.
Certificates make_certificates();

}  // namespace belnox::sim
