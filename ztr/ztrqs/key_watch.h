// The operator's keys as the loop takes them: the key input and the stop signal in the watch set, and
// the keys read but not yet handled (one a turn).
#pragma once

#include <cerrno>

#include "platform/terminal_keys.h"
#include "ztr/ztrqs/server.h"
#include "ztr/ztrqs/watch.h"

namespace ztrqs {

// Keys typed (or piped) in, handled one per loop turn.
struct KeyQueue {
  char keys[64];
  int head = 0;
  int size = 0;
  int room() const { return static_cast<int>(sizeof keys) - size; }
  void Push(char c) {
    if (room() > 0) keys[(head + size++) % sizeof keys] = c;
  }
  void PushFront(char c) {
    head = (head + static_cast<int>(sizeof keys) - 1) % static_cast<int>(sizeof keys);
    keys[head] = c;
    if (size < static_cast<int>(sizeof keys)) ++size;
  }
  int Pop() {
    char c = keys[head];
    head = (head + 1) % static_cast<int>(sizeof keys);
    --size;
    return static_cast<unsigned char>(c);
  }
};

// The key input and the stop signal. An input epoll cannot watch (a file, /dev/null) is always
// ready, as select saw it.
struct KeyWatch {
  platform::KeyInput* keys = nullptr;
  KeyQueue queue;
  int watched_fd = -1;
  bool always_ready = false;
  int stop_fd = -1;

  void Setup(Server& s) {
    if (keys == nullptr) return;
    stop_fd = platform::KeyInput::stop_fd();
    if (stop_fd >= 0) WatchAdd(s, stop_fd, EPOLLIN, kWatchStop);
  }
  // The watch set of keys: the input only while the queue has room for what it brings.
  void Update(Server& s) {
    const int want = keys != nullptr && queue.room() > 0 ? keys->input_fd() : -1;
    if (want == watched_fd) return;
    if (watched_fd >= 0 && !always_ready) WatchRemove(s, watched_fd);
    watched_fd = want;
    always_ready = want >= 0 && !WatchAdd(s, want, EPOLLIN, kWatchKeys) && errno == EPERM;
  }
  bool InputReady() const { return watched_fd >= 0 && always_ready; }
  void ReadInput() {
    char buf[64];
    int n = keys->Read(buf, queue.room());
    for (int i = 0; i < n; ++i) queue.Push(buf[i]);
  }
};

}  // namespace ztrqs
