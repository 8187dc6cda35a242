/*
 * Keeps one state record per port number and lets a test drive it from the far end. The sio_ calls
 * of the code under test change open_ and ports_; feedReceived fills the rx queue that sio_read
 * drains, and sio_write appends to the log that writes and writtenData return. Values in results_
 * and openResults_ override the simulated outcome. A port has to be present and opened before
 * bytes are fed to it, since sio_open empties the queue.
 */
#include "FakeSerialLib.h"

#include <algorithm>

void FakeSerialLib::setPresent(std::int32_t port, bool present) {
    if (present)
        present_.insert(port);
    else
        present_.erase(port);
}

// The value is stored before Readable is raised, so a listener that reads at once already gets the
// scripted result.
void FakeSerialLib::setResult(const std::string& call, std::int32_t result) {
    results_[call] = result;
    if (call != "sio_read" || !notifies_)
        return;
    const std::set<std::int32_t> open = open_;  // a listener may close a port
    for (const std::int32_t port : open)
        Readable.raise(port);
}

// Bytes fed while the port is closed are queued without a signal, and the next successful sio_open
// discards them.
void FakeSerialLib::feedReceived(std::int32_t port, const std::vector<std::uint8_t>& bytes) {
    auto& rx = ports_[port].rx;
    rx.insert(rx.end(), bytes.begin(), bytes.end());
    if (notifies_ && !bytes.empty() && open_.count(port))
        Readable.raise(port);
}

std::vector<std::string> FakeSerialLib::callNames() const {
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    return names;
}

std::vector<std::uint8_t> FakeSerialLib::writtenData(std::int32_t port) const {
    std::vector<std::uint8_t> all;
    for (const auto& w : writes(port))
        all.insert(all.end(), w.begin(), w.end());
    return all;
}

std::vector<std::vector<std::uint8_t>> FakeSerialLib::writes(std::int32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second.writes;
}

std::int32_t FakeSerialLib::writeTimeoutDuringLastWrite(std::int32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.timeoutDuringLastWrite;
}

std::int32_t FakeSerialLib::writeTimeout(std::int32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.writeTimeout;
}

std::size_t FakeSerialLib::pendingRx(std::int32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.rx.size();
}

std::int32_t FakeSerialLib::lineRate(std::int32_t port) const {
    auto it = ports_.find(port);
    if (it == ports_.end() || it->second.baudCode < 0)
        return 0;
    // baudCode is an index into RateCodes(): -1 means no successful sio_ioctl yet, and a code past
    // the end also gives 0.
    auto rates = RateCodes();
    auto code = static_cast<std::size_t>(it->second.baudCode);
    return code < rates.size() ? rates[code] : 0;
}

std::int32_t FakeSerialLib::lineMode(std::int32_t port) const {
    auto it = ports_.find(port);
    return it == ports_.end() ? 0 : it->second.mode;
}

// 0 comes back both for a scripted 0 and for nothing scripted, so callers that must tell them
// apart ask results_.count first.
std::int32_t FakeSerialLib::result(const std::string& call) const {
    auto it = results_.find(call);
    return it == results_.end() ? 0 : it->second;
}

void FakeSerialLib::record(std::string name, std::vector<std::int32_t> args) {
    calls.push_back({std::move(name), std::move(args)});
}

std::int32_t FakeSerialLib::sio_open(std::int32_t port) {
    record("sio_open", {port});
    // A non-zero scripted result wins over presence and leaves open_ unchanged.
    if (const auto it = openResults_.find(port); it != openResults_.end() && it->second != 0)
        return it->second;
    if (!present_.count(port) || open_.count(port))
        return -1;
    open_.insert(port);
    auto& st = ports_[port];
    st.rx.clear();  // a freshly opened port starts with an empty input queue
    return 0;
}

std::int32_t FakeSerialLib::sio_close(std::int32_t port) {
    record("sio_close", {port});
    // The ports_ entry stays, so writes and line settings can still be inspected after closing.
    open_.erase(port);
    return 0;
}

std::int32_t FakeSerialLib::sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) {
    record("sio_ioctl", {port, baud, mode});
    const auto r = result("sio_ioctl");
    // A scripted failure leaves the earlier baud code and mode, so lineRate keeps reporting the
    // last accepted setting.
    if (r == 0) {
        ports_[port].baudCode = baud;
        ports_[port].mode = mode;
    }
    return r;
}

std::int32_t FakeSerialLib::sio_flowctrl(std::int32_t port, std::int32_t mode) {
    record("sio_flowctrl", {port, mode});
    return result("sio_flowctrl");
}

std::int32_t FakeSerialLib::sio_DTR(std::int32_t port, std::int32_t mode) {
    record("sio_DTR", {port, mode});
    return result("sio_DTR");
}

std::int32_t FakeSerialLib::sio_RTS(std::int32_t port, std::int32_t mode) {
    record("sio_RTS", {port, mode});
    return result("sio_RTS");
}

std::int32_t FakeSerialLib::sio_getbaud(std::int32_t port) {
    record("sio_getbaud", {port});
    if (results_.count("sio_getbaud"))
        return result("sio_getbaud");
    const auto rate = lineRate(port);
    return rate > 0 ? rate : -1;
}

std::int32_t FakeSerialLib::sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) {
    record("sio_SetWriteTimeouts", {port, ms});
    ports_[port].writeTimeout = ms;
    return 0;
}

std::int32_t FakeSerialLib::sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) {
    record("sio_GetWriteTimeouts", {port});
    ms = ports_[port].writeTimeout;
    return 0;
}

std::int32_t FakeSerialLib::sio_write(std::int32_t port, const std::uint8_t* buf,
                                      std::int32_t len) {
    record("sio_write", {port, len});
    if (!open_.count(port))
        return -1;
    if (results_.count("sio_write"))
        return result("sio_write");
    auto& st = ports_[port];
    // A negative len is logged as an empty write.
    st.writes.emplace_back(buf, buf + std::max(len, 0));
    // Snapshot of the timeout in force now, because the caller may change it again once the write
    // is done.
    st.timeoutDuringLastWrite = st.writeTimeout;
    // Comes last, with the write already logged, so the callback can inspect it or queue an answer
    // with feedReceived.
    if (onWrite)
        onWrite(port, st.writes.back());
    return len;
}

std::int32_t FakeSerialLib::sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) {
    // Reads are not recorded: the poll runs every 50 ms and would drown the call log.
    if (!open_.count(port))
        return -1;
    if (results_.count("sio_read"))
        return result("sio_read");
    auto& rx = ports_[port].rx;
    // Takes what is there without waiting: with 5 bytes queued and len 3, n is 3 and 2 bytes stay;
    // an empty queue gives 0.
    const auto n = std::min<std::size_t>(rx.size(), static_cast<std::size_t>(std::max(len, 0)));
    std::copy_n(rx.begin(), n, buf);
    rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(n));
    lastReadSize_ = static_cast<std::int32_t>(n);
    return static_cast<std::int32_t>(n);
}
