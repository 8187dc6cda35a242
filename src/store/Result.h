#pragma once
// What every call of the records store answers: success, or the reason it failed as a sentence the
// user can act on. Nothing of the store throws past its interface.
//
// A failure is either the row's or the call's fault (invalid, a different row under the same id,
// a statement the database refuses), or the database could not be reached or written at all
// (unavailable: a server gone, a disk that refuses writes, a lock held too long). Only the second
// lets a bench keep the row in its spool: the same row will be taken once the store is back.
#include <optional>
#include <string>
#include <utility>

namespace qx71::store {

class Status {
  public:
    Status() = default;
    static Status Fail(std::string why) {
        Status s;
        s.error_ = why.empty() ? std::string("unknown error") : std::move(why);
        return s;
    }
    static Status Unavailable(std::string why) {
        Status s = Fail(std::move(why));
        s.unavailable_ = true;
        return s;
    }
    bool ok() const { return error_.empty(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    bool unavailable() const { return unavailable_; }
    // The same failure, its reason after context ("cannot append to the records store: ").
    Status Within(const std::string& context) const {
        Status s = *this;
        s.error_ = context + error_;
        return s;
    }

  private:
    std::string error_;
    bool unavailable_ = false;
};

template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    // A failure; status must not be ok.
    Result(Status failure) : error_(failure.ok() ? Status::Fail("") : std::move(failure)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.error(); }
    Status status() const { return error_; }

    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Status error_;
};

}  // namespace qx71::store
