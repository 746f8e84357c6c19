// How far an exchange with a server got, told by the transport where it happens and carried up to
// whoever says what a failure means: only a request of which provably nothing left is "not sent".
#pragma once

namespace talvane {

enum class TComunicacao {
    NaoHouve,     // no request went out: nothing to send, or it could not be made here (a client
                  // certificate that does not open, an invalid request)
    Respondida,   // an HTTP answer came back (any status)
    SemConexao,   // the server was never reached (name, connection, proxy, TLS handshake): nothing
                  // of the request left
    SemResposta,  // the request went out, or may have, and no answer was read: a time-out, a dropped
                  // connection, an abort, an answer over the size limit
};

}  // namespace talvane
