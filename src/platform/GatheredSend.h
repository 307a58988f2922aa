#pragma once

#include "platform/StreamConnection.h"

namespace platform {

// What a connection offers when it can write a message given in two parts in one gathered
// write, without joining them first: a frame's header ahead of its encoded units.
class GatheredSend {
public:
    virtual ~GatheredSend() = default;
    // `head` then `body` as one message, in order with the connection's other sends.
    virtual void sendGathered(Bytes head, Bytes body, StreamConnection::SendCompletion completion) = 0;
};

// Sends `head` then `body` on `connection`: gathered when it can, else joined.
inline void sendInTwoParts(StreamConnection& connection, GatheredSend* gathered, Bytes head, Bytes body,
                           StreamConnection::SendCompletion completion) {
    if (gathered) {
        gathered->sendGathered(std::move(head), std::move(body), std::move(completion));
        return;
    }
    head.insert(head.end(), body.begin(), body.end());
    connection.send(std::move(head), std::move(completion));
}

}  // namespace platform
