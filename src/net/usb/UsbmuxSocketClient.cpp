/*
 * Carries out the two usbmux exchanges over Unix socket connections, a new one for each request.
 * An Exchange encodes the request, opens the socket, sends, reads the header and then the body it
 * announces, and reports through finish(), where success, socket errors and the time-out all meet.
 * The client's two methods differ in what they do with the connection afterwards: a listing closes
 * it, while an accepted Connect passes it on as the tunnel. Exchange callbacks hold the exchange
 * strongly, which keeps it alive after the client's method has returned.
 */
#include "net/usb/UsbmuxSocketClient.h"

#include "platform/UnixStreamConnection.h"

namespace {
using json = nlohmann::json;
using usbmux::Failure;
using usbmux::Result;
namespace message = usbmux::message;
}  // namespace

// One request and its reply on a connection of its own. Everything after `run` happens on the
// queue, so `finished_` needs no lock: it makes sure the caller hears back exactly once,
// whichever of the reply, a socket error or the time-out comes first.
class UsbmuxSocketClient::Exchange : public std::enable_shared_from_this<Exchange> {
public:
    // The reply, with the connection it came on (absent on failure, already cancelled).
    using Done = std::function<void(Result<json>, platform::StreamConnectionPtr)>;

    Exchange(platform::QueuePtr queue, std::string path, double timeout)
        : queue_(std::move(queue)), path_(std::move(path)), timeout_(timeout) {}

    // Must be called on an exchange owned by a shared_ptr, because shared_from_this() is used from
    // here on. done_ is stored before the task is queued, so the queue finds it in place.
    void run(json request, Done done) {
        done_ = std::move(done);
        queue_->async(
            [self = shared_from_this(), request = std::move(request)]() mutable { self->open(std::move(request)); });
    }

private:
    void open(json request) {
        auto bytes = message::encodeRequest(std::move(request));
        if (!bytes) {
            // Neither the timer nor the connection exists yet; finish() copes with both being
            // unset.
            finish(Failure::writer());
            return;
        }
        // One timer covers the whole exchange from connecting to the last body byte; it is not
        // restarted between reads.
        timer_ = queue_->asyncAfter(timeout_,
                                    [self = shared_from_this()] { self->finish(Failure::timedOut(self->timeout_)); });
        // Once it is a tunnel, the tablet's end going away must reach the owner as a failure,
        // or a tunnel that the tablet closed would look alive and never be dialled again.
        connection_ = platform::makeUnixStreamConnection(path_, {.endOfStreamFails = true});
        connection_->setStateHandler([self = shared_from_this(), bytes = std::move(*bytes)](
                                         platform::ConnectionState state, std::error_code error) {
            if (self->finished_) return;
            switch (state) {
                case platform::ConnectionState::ready:
                    // The caller is promised a connection without a state handler. From here on
                    // socket errors reach the exchange through the send and receive completions.
                    self->connection_->setStateHandler(nullptr);
                    self->send(bytes);
                    break;
                case platform::ConnectionState::waiting:
                // Waiting counts as failure too: the exchange does not sit out a missing service,
                // as the dialers retry on their own schedule.
                case platform::ConnectionState::failed:
                    self->finish(Failure::connection(error));
                    break;
                default:
                    break;
            }
        });
        connection_->start(queue_);
    }

    void send(const platform::Bytes& bytes) {
        connection_->send(bytes, [self = shared_from_this()](std::error_code error) {
            // finish() has moved connection_ away by the time finished_ is set, so a late
            // completion must return before it touches the connection.
            if (self->finished_) return;
            if (error) {
                self->finish(Failure::connection(error));
                return;
            }
            self->receiveExactly(message::kHeaderSize, [self](platform::Bytes header) { self->readBody(header); });
        });
    }

    void readBody(const platform::Bytes& header) {
        // The fixed-size span relies on receiveExactly() having gathered all 16 header bytes.
        const auto length =
            message::bodyLength(std::span<const uint8_t, message::kHeaderSize>(header.data(), message::kHeaderSize));
        if (!length.ok()) {
            finish(length.failure());
            return;
        }
        // An empty body needs no read; asking for zero bytes would contradict the minimum of one
        // in receiveExactly().
        if (length.value() == 0) {
            finish(json::object());
            return;
        }
        receiveExactly(length.value(),
                       [self = shared_from_this()](platform::Bytes body) { self->finish(message::decodeBody(body)); });
    }

    // Reads exactly `count` bytes, never more: after a Connect reply the stream is the tunnel.
    void receiveExactly(size_t count, std::function<void(platform::Bytes)> then, platform::Bytes gathered = {}) {
        // Shrinks with each partial read: if 10 of 16 header bytes have arrived, the next read
        // asks for at most 6. Since count is above zero and the recursion stops once it is
        // reached, wanted stays at least 1.
        const size_t wanted = count - gathered.size();
        connection_->receive(1, wanted,
                             [self = shared_from_this(), count, then = std::move(then), gathered = std::move(gathered)](
                                 platform::Bytes data, bool, std::error_code error) mutable {
                                 if (self->finished_) return;
                                 if (error) {
                                     self->finish(Failure::connection(error));
                                     return;
                                 }
                                 // No data and no error is taken as the end of the stream. Without
                                 // this check the same read would be issued again and again.
                                 if (data.empty()) {
                                     self->finish(Failure::malformedReply("socket closed"));
                                     return;
                                 }
                                 gathered.insert(gathered.end(), data.begin(), data.end());
                                 if (gathered.size() >= count) {
                                     then(std::move(gathered));
                                 } else {
                                     self->receiveExactly(count, std::move(then), std::move(gathered));
                                 }
                             });
    }

    void finish(Result<json> result) {
        // The first outcome wins. A time-out that fires after the reply, or an error after the
        // time-out, stops here.
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        // Moved out so that the exchange no longer owns the connection when the caller gets it.
        auto connection = std::move(connection_);
        // A failed exchange closes its connection here and hands over null. After a good reply it
        // stays open, and the completion has to cancel it or pass it on.
        if (connection && !result.ok()) {
            connection->setStateHandler(nullptr);
            connection->cancel();
            connection.reset();
        }
        // Taken out of the member first, so whatever the callback captured is released when this
        // call returns, even if the exchange lives on.
        auto done = std::move(done_);
        done(std::move(result), std::move(connection));
    }

    const platform::QueuePtr queue_;
    const std::string path_;
    const double timeout_;
    Done done_;
    platform::StreamConnectionPtr connection_;
    platform::CancelToken timer_;
    bool finished_ = false;
};

UsbmuxSocketClient::UsbmuxSocketClient(platform::Settings& settings, double exchangeTimeout)
    : settings_(settings), exchangeTimeout_(exchangeTimeout) {}

std::string UsbmuxSocketClient::socketPath() const {
    // Looked up for each exchange, so a changed setting applies from the next request; an unset or
    // empty one falls back to the default path.
    auto path = settings_.string(kSocketPathKey);
    return path && !path->empty() ? *path : kDefaultSocketPath;
}

void UsbmuxSocketClient::listDevices(const platform::QueuePtr& queue, DevicesCompletion completion) {
    auto exchange = std::make_shared<Exchange>(queue, socketPath(), exchangeTimeout_);
    exchange->run(message::listDevicesRequest(),
                  [completion = std::move(completion)](Result<json> reply, platform::StreamConnectionPtr connection) {
                      if (connection) connection->cancel();
                      if (!reply.ok()) {
                          completion(reply.failure());
                          return;
                      }
                      // A well-formed reply without a device array gives an empty list rather than
                      // a failure, which the dialers treat as nothing attached.
                      completion(message::devicesFromListing(reply.value()));
                  });
}

void UsbmuxSocketClient::connect(const platform::QueuePtr& queue, int64_t deviceID, uint16_t port,
                                 ConnectCompletion completion) {
    auto exchange = std::make_shared<Exchange>(queue, socketPath(), exchangeTimeout_);
    exchange->run(message::connectRequest(deviceID, port),
                  [completion = std::move(completion)](Result<json> reply, platform::StreamConnectionPtr connection) {
                      if (!reply.ok()) {
                          completion(reply.failure());
                          return;
                      }
                      // A refusal, such as result 3, arrives in a well-formed reply, so finish()
                      // has left the connection open and it must be cancelled here.
                      if (auto failure = message::connectFailure(reply.value())) {
                          connection->cancel();
                          completion(*failure);
                          return;
                      }
                      // No bytes past the reply were read, so the new owner receives the tunnel's
                      // stream from its first byte.
                      completion(std::move(connection));
                  });
}
