#pragma once

#include <memory>
#include <string>
#include <vector>

// A drag source of its own X client that drops a list of URLs onto a window by the XDND
// protocol (version 5): enter, positions, drop, answering the target's request for the
// "text/uri-list" selection. Each call blocks until the target has answered or a timeout
// passed, so a test runs it on another thread while its own event loop turns. One call at a
// time.
namespace lumaro::test {

class XdndSource {
public:
    // Null when the display does not open.
    static std::unique_ptr<XdndSource> open(const std::string& displayName);
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // "file://" URLs of the paths, escaped, one a line with CR LF, as file managers offer them.
    static std::string uriList(const std::vector<std::string>& paths);

    // Enters the top-level `window` and moves to the root point (x, y); true when the target
    // answered that it would take the drop there.
    bool hover(unsigned long window, int x, int y, const std::string& uriList);
    // A further position over the same window.
    bool moveTo(int x, int y);
    // Drops where the last position was; true when the target said it finished and took it.
    bool drop();
    // Leaves without dropping.
    void leave();

    // The connection and the drag under way; the source's own.
    struct State;

private:
    explicit XdndSource(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumaro::test
