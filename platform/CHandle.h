#pragma once

// Owners of the handles that C libraries hand out: each is let go once, by
// its library's own call, when its owner goes.
//
//   using SeqHandle = CHandle<snd_seq_t, snd_seq_close>;
//   UniqueFd wake(::eventfd(0, EFD_CLOEXEC));

#include <unistd.h>

#include <memory>
#include <utility>

namespace velcadi {

// Calls `Free` on a handle. What it returns is not looked at: a handle that
// will not go leaves nothing its owner could do.
template <auto Free> struct FreeWith {
    template <class T> void operator()(T* handle) const { static_cast<void>(Free(handle)); }
};

template <class T, auto Free> using CHandle = std::unique_ptr<T, FreeWith<Free>>;

// An open file descriptor, closed when its owner goes; -1 holds none.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { Close(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }

private:
    void Close() {
        if (fd_ >= 0)
            static_cast<void>(::close(fd_)); // the descriptor is gone either way
        fd_ = -1;
    }

    int fd_;
};

} // namespace velcadi
