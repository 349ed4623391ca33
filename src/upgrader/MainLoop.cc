/*
 * Runs posted tasks one at a time on the thread in Run, with one mutex guarding the queue and the
 * status. Post and Quit change them under the lock, then wake Run through the condition variable.
 * The first status set is final: later Posts and Quits are ignored, and Run drops any queued tasks
 * and returns it.
 */
#include "MainLoop.h"

#include <exception>
#include <string>
#include <utility>

#include "UpdaterPlatform.h"

namespace upgrader {

void EndProcess(int status) { throw ProcessEnd{status}; }

void MainLoop::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_status) return;
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

int MainLoop::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_status.has_value() || !m_tasks.empty(); });
      if (m_status) {
        m_tasks.clear();
        return *m_status;
      }
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    try {
      // The task runs without the lock held, so it can call Post or Quit itself without
      // deadlocking.
      task();
    } catch (const ProcessEnd& end) {
      Quit(end.status);
    } catch (const std::exception& e) {
      updater::SystemLog().Write(std::string("the upgrader stopped on an error: ") + e.what());
      Quit(-1);
    } catch (...) {
      updater::SystemLog().Write("the upgrader stopped on an unknown error");
      Quit(-1);
    }
  }
}

void MainLoop::Quit(int status) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first status wins, so a later Quit(-1) from an error cannot overwrite an EndProcess
    // status.
    if (m_status) return;
    m_status = status;
  }
  m_wake.notify_all();
}

bool MainLoop::Ended() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_status.has_value();
}

std::optional<int> MainLoop::Status() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_status;
}

}  // namespace upgrader
