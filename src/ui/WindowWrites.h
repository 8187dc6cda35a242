#pragma once
// The window's register writes in the records store, as qx71ctl keeps its own: each register a
// frame writes is stored as attempted before the frame's bytes are handed to the port, and
// completed as not sent when the port fails it. The window does not wait for answers, so a write
// that went out keeps no outcome: it reads as "may have happened", which is all the window knows.
//
// The store is the one qx71ctl uses (QX71_STORE, else "store = URL" in qx71ctl.conf, else the
// SQLite file in the data folder), opened on the first write and kept open; a store that cannot be
// opened or written never holds a write back: it is said once on standard error.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/Form.h"
#include "platform/SerialLib.h"
#include "store/IRecords.h"

class WindowWrites {
  public:
    // The store at url with its spool under spoolDir; nullptr with error set when it cannot be
    // opened.
    using Opener = std::function<std::unique_ptr<qx71::store::IRecords>(
        const std::string& url, const std::string& spoolDir, std::string& error)>;
    using Warn = std::function<void(const std::string& line)>;

    // open: empty opens the store service of this build (none without the store).
    explicit WindowWrites(Warn warn, Opener open = {});
    ~WindowWrites();
    WindowWrites(const WindowWrites&) = delete;
    WindowWrites& operator=(const WindowWrites&) = delete;

    // Before the frame goes out on the port: one attempted row per register it writes (none for
    // any other frame).
    void beforeSend(std::int32_t port, std::span<const std::uint8_t> frame);
    // After: the rows of the frame just sent completed as not sent when the port failed it.
    void afterSend(bool portFailed);

    // The hardware number the window read, from the reply to the last frame sent: it names the
    // unit at that frame's port and station until the port is opened or closed again. Empty or not
    // a number: none is known.
    void hardwareRead(const std::string& text);
    void portOpenedOrClosed(std::int32_t port);

  private:
    qx71::store::IRecords* records();
    void warnOnce(const std::string& why);

    Warn warn_;
    Opener open_;
    std::unique_ptr<qx71::store::IRecords> records_;
    std::string bench_;
    std::string user_;
    bool warned_ = false;
    bool openFailed_ = false;  // the store could not be opened since the port was opened
    bool spoolSaid_ = false;
    std::vector<std::string> pending_;  // ids of the rows of the frame being sent

    std::int32_t lastPort_ = 0;
    int lastStation_ = -1;
    struct Hardware {
        std::int32_t port;
        int station;
        std::string number;
    };
    std::optional<Hardware> hardware_;
};

// The serial library as the window's port object sees it: every call goes to the real one, and
// the writes of each frame are put in the records before its bytes are handed over.
class RecordingSerialLib final : public ISerialLib {
  public:
    RecordingSerialLib(ISerialLib& lib, WindowWrites& writes);

    std::int32_t sio_open(std::int32_t port) override;
    std::int32_t sio_close(std::int32_t port) override;
    std::int32_t sio_ioctl(std::int32_t port, std::int32_t baud, std::int32_t mode) override {
        return lib_.sio_ioctl(port, baud, mode);
    }
    std::int32_t sio_flowctrl(std::int32_t port, std::int32_t mode) override {
        return lib_.sio_flowctrl(port, mode);
    }
    std::int32_t sio_DTR(std::int32_t port, std::int32_t mode) override {
        return lib_.sio_DTR(port, mode);
    }
    std::int32_t sio_RTS(std::int32_t port, std::int32_t mode) override {
        return lib_.sio_RTS(port, mode);
    }
    std::int32_t sio_getbaud(std::int32_t port) override { return lib_.sio_getbaud(port); }
    std::int32_t sio_SetWriteTimeouts(std::int32_t port, std::int32_t ms) override {
        return lib_.sio_SetWriteTimeouts(port, ms);
    }
    std::int32_t sio_GetWriteTimeouts(std::int32_t port, std::int32_t& ms) override {
        return lib_.sio_GetWriteTimeouts(port, ms);
    }
    std::int32_t sio_write(std::int32_t port, const std::uint8_t* buf, std::int32_t len) override;
    std::int32_t sio_read(std::int32_t port, std::uint8_t* buf, std::int32_t len) override {
        return lib_.sio_read(port, buf, len);
    }
    bool NotifiesReadable() const override { return lib_.NotifiesReadable(); }

  private:
    ISerialLib& lib_;
    WindowWrites& writes_;
    Subscription readable_;
};

// The window's fields as the request cycle and the buttons write them: every call goes to the
// window's fields, and the hardware number a reply puts in its box is told to the records. The
// user's typing does not pass here, so a number typed into that box is never taken for one read.
class HardwareWatch final : public IFormFields {
  public:
    HardwareWatch(IFormFields& fields, WindowWrites& writes) : fields_(fields), writes_(writes) {}

    std::string text(Field f) const override { return fields_.text(f); }
    void setText(Field f, const std::string& value) override;
    int listIndex(Field f) const override { return fields_.listIndex(f); }
    bool setListIndex(Field f, int index) override { return fields_.setListIndex(f, index); }
    int listCount(Field f) const override { return fields_.listCount(f); }
    std::string listItem(Field f, int index) const override { return fields_.listItem(f, index); }

  private:
    IFormFields& fields_;
    WindowWrites& writes_;
};
