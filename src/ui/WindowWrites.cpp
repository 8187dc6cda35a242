/*
 * Records the register writes the window sends, in a layer around the real serial library. The
 * wrapper's sio_write first lets beforeSend store an attempt for each register write in the frame,
 * then sends, then lets afterSend mark those attempts as not sent if the port failed. The store is
 * opened when a frame with a write first needs it, and if it reports trouble the user is warned
 * and the frame still goes out. HardwareWatch supplies the module's number for later rows.
 */
#include "WindowWrites.h"

#include <cstdlib>
#include <utility>

#include "audit/AuditEntry.h"
#include "audit/AuditLog.h"
#include "qx71/Version.h"
#include "store/Location.h"
#ifdef QX71_HAVE_STORE
#include "store/RecordsService.h"
#endif

namespace store = qx71::store;

namespace {

// Empty when the store is not built in; unless the caller passed an opener, records() then gives
// nullptr and nothing is recorded.
WindowWrites::Opener BuiltOpener() {
#ifdef QX71_HAVE_STORE
    return [](const std::string& url, const std::string& spoolDir, std::string& error) {
        return store::OpenRecordsService(url, spoolDir, error);
    };
#else
    return {};
#endif
}

// Only the settings file's text: the store and the bench as qx71ctl chooses them.
std::string SettingsText() {
#ifdef QX71_HAVE_STORE
    return store::ReadSettings(store::SettingsPath());
#else
    return {};
#endif
}

}  // namespace

WindowWrites::WindowWrites(Warn warn, Opener open)
    : warn_(std::move(warn)), open_(open ? std::move(open) : BuiltOpener()) {}

WindowWrites::~WindowWrites() = default;

store::IRecords* WindowWrites::records() {
    if (records_ || !open_ || openFailed_)
        return records_.get();
    const std::string settingsPath = store::SettingsPath();
    const std::string settings = SettingsText();
    const store::StoreChoice choice = store::StoreFromSettings(std::getenv("QX71_STORE"), settings,
                                                               settingsPath, store::DefaultUrl());
    if (choice.url.empty()) {
        warnOnce("there is no place for the records store: neither XDG_DATA_HOME nor HOME is set");
        return nullptr;
    }
    // Tried again once the port is opened again, not at every write: a server that does not
    // answer would hold the window for its timeout each time.
    std::string error;
    records_ = open_(choice.url, store::SpoolDir(), error);
    if (!records_) {
        openFailed_ = true;
        warnOnce("cannot open the records store " + store::PrintableUrl(choice.url) + " (from " +
                 choice.source + "): " + error);
        return nullptr;
    }
    bench_ = store::BenchFromSettings(settings, qx71::audit::HostName());
    user_ = qx71::audit::LoginName();
    return records_.get();
}

// All causes share one warning for the life of this object, so a later, different trouble stays
// silent. The notice about the spool has its own flag and can still follow.
void WindowWrites::warnOnce(const std::string& why) {
    if (warned_ || !warn_)
        return;
    warned_ = true;
    warn_("qx71tool: " + why +
          "; the writes go ahead without it (the audit log keeps them), start the server or set "
          "QX71_STORE");
}

void WindowWrites::beforeSend(std::int32_t port, std::span<const std::uint8_t> frame) {
    // Drops ids left from an earlier frame, so afterSend cannot give them this frame's result.
    pending_.clear();
    if (frame.empty())
        return;
    // Noted for frames without a write too, since hardwareRead ties its number to the station last
    // addressed.
    lastPort_ = port;
    lastStation_ = frame[0];
    const auto writes = qx71::audit::WritesInRequest(frame);
    if (writes.empty())
        return;
    store::IRecords* records = this->records();
    if (!records)
        return;
    // A number read from station 1 on port 3 is not put on a row for station 2 or for another
    // port.
    const bool knownUnit =
        hardware_ && hardware_->port == port && hardware_->station == int{frame[0]};
    for (const qx71::audit::RegisterWrite& w : writes) {
        store::Write row;
        row.bench = bench_;
        row.program = "qx71tool";
        row.version = std::string(qx71::kVersion);
        row.user = user_;
        row.operatorName = user_;  // the window has no field for the operator
        row.port = "COM" + std::to_string(port);
        row.station = frame[0];
        if (knownUnit)
            row.hardware = hardware_->number;
        row.parameter = qx71::audit::ParameterText(w.address);
        // The old value stays unknown: the boxes that showed a read value are the ones the user
        // types the new one into, and the module may have changed since it was read.
        row.newValue = qx71::audit::ValueText(w.address, w.value);
        // Stored before the bytes go out. A row that cannot be stored gets no id, and the
        // remaining registers are still tried.
        auto id = records->attemptWrite(row);
        if (!id) {
            warnOnce("the records store " + records->where() + " cannot keep the write of " +
                     row.parameter + ": " + id.error());
            continue;
        }
        pending_.push_back(*id);
    }
    if (records->spooling() && !spoolSaid_ && warn_) {
        spoolSaid_ = true;
        warn_("qx71tool: the records store " + records->where() + " failed (" +
              records->lastError() +
              "); the window's writes are kept in the spool until qx71ctl records sync");
    }
}

void WindowWrites::afterSend(bool portFailed) {
    // Emptying pending_ here means an id is completed once at most. After a good send no result is
    // stored here.
    std::vector<std::string> ids = std::exchange(pending_, {});
    if (!portFailed || ids.empty() || !records_)
        return;
    for (const std::string& id : ids) {
        store::WriteOutcome outcome;
        outcome.bench = bench_;
        outcome.writeId = id;
        outcome.result = store::WriteResult::kNoValidReply;
        outcome.detail = "not sent: the port failed";
        if (auto stored = records_->completeWrite(outcome); !stored)
            warnOnce("the records store " + records_->where() +
                     " cannot keep a write's result: " + stored.error());
    }
}

void WindowWrites::hardwareRead(const std::string& text) {
    hardware_.reset();
    // Takes one to five decimal digits once a station is known: "12345" is kept, while "123456",
    // "12a" or an empty text leaves no number.
    if (text.empty() || text.size() > 5 || lastStation_ < 0 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return;
    hardware_ = Hardware{lastPort_, lastStation_, text};
}

void WindowWrites::portOpenedOrClosed(std::int32_t port) {
    openFailed_ = false;
    // Another unit may hang on the line once it is opened again.
    if (hardware_ && hardware_->port == port)
        hardware_.reset();
}

RecordingSerialLib::RecordingSerialLib(ISerialLib& lib, WindowWrites& writes)
    : lib_(lib), writes_(writes) {
    // Raises the inner library's event again on this object, so subscribers of the wrapper get it
    // with the same port number.
    readable_ = lib_.Readable.subscribe([this](std::int32_t port) { Readable.raise(port); });
}

std::int32_t RecordingSerialLib::sio_open(std::int32_t port) {
    // Comes before the opening, so a failed one clears the state as well.
    writes_.portOpenedOrClosed(port);
    return lib_.sio_open(port);
}

std::int32_t RecordingSerialLib::sio_close(std::int32_t port) {
    writes_.portOpenedOrClosed(port);
    return lib_.sio_close(port);
}

std::int32_t RecordingSerialLib::sio_write(std::int32_t port, const std::uint8_t* buf,
                                           std::int32_t len) {
    // A negative length would turn into a huge size, so it becomes an empty frame, which records
    // nothing.
    writes_.beforeSend(port, std::span<const std::uint8_t>(buf, len > 0 ? std::size_t(len) : 0));
    const std::int32_t written = lib_.sio_write(port, buf, len);
    // A short count is a failure too: 5 of 8 bytes written marks the attempts as not sent.
    writes_.afterSend(written != len);
    return written;
}

// Setting random_ID to an empty text also forgets the number.
void HardwareWatch::setText(Field f, const std::string& value) {
    fields_.setText(f, value);
    if (f == Field::random_ID)
        writes_.hardwareRead(value);
}
