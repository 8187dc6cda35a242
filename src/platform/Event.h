#pragma once
// Synchronous multicast events and timer subscriptions.
//
// Listeners are called in the order in which they subscribed. A listener may drop its own or any
// other subscription, or release the object that owns the event, while the event is being raised:
// the raiser keeps a liveness token on its stack and stops calling out as soon as the event is
// gone, so nothing of the released object is touched after the listener returns.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class Subscription;

namespace detail {
struct SlotBase {
    bool alive = true;
    virtual ~SlotBase() = default;
};
}  // namespace detail

// Move-only handle; dropping it (or destroying it) ends the subscription.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SlotBase> slot) : slot_(std::move(slot)) {}
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (slot_) {
            slot_->alive = false;
            slot_.reset();
        }
    }
    bool active() const { return slot_ && slot_->alive; }

  private:
    std::shared_ptr<detail::SlotBase> slot_;
};

template <typename... Args>
class Event {
  public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { *alive_ = false; }

    [[nodiscard]] Subscription subscribe(Handler handler) {
        auto slot = std::make_shared<Slot>();
        slot->handler = std::move(handler);
        prune();
        slots_.push_back(slot);
        return Subscription(slot);
    }

    // Raise to every live listener in subscription order. Listeners subscribed during the raise
    // are called from the next raise on. Each listener gets the arguments as lvalues: none may
    // move from them, since the next listener receives the same ones.
    void raise(Args... args) {
        auto alive = alive_;
        auto snapshot = slots_;
        for (auto& slot : snapshot) {
            if (!*alive)
                return;  // the owner was released by a listener
            if (slot->alive)
                slot->handler(args...);
        }
    }

    std::size_t listenerCount() const {
        std::size_t n = 0;
        for (auto& s : slots_)
            n += s->alive ? 1 : 0;
        return n;
    }

  private:
    struct Slot : detail::SlotBase {
        Handler handler;
    };
    void prune() {
        std::erase_if(slots_, [](const std::shared_ptr<Slot>& s) { return !s->alive; });
    }
    std::vector<std::shared_ptr<Slot>> slots_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
