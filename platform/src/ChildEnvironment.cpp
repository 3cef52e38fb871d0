/*
 * Builds the environment a child process gets: this process's variables, minus the names on a
 * mutex-guarded list that the whole process shares, plus the current runtime directory. A name
 * added to the list affects only environments built afterwards.
 */
#include "platform/ChildEnvironment.h"

#include <mutex>
#include <set>

#include "platform/RuntimeDir.h"

extern char** environ;

namespace platform {

namespace {

constexpr char kRuntimeVariable[] = "VELNOR_RUNTIME_DIR";

struct Secrets {
  std::mutex mutex;
  std::set<std::string> names{"VELNOR_CHAT_PASSWORD", "VELNOR_BILIBILI_COOKIE"};
};

Secrets& GetSecrets() {
  static Secrets* secrets = new Secrets();  // outlives every thread's end
  return *secrets;
}

}  // namespace

void KeepFromChildProcesses(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return;
  Secrets& s = GetSecrets();
  std::lock_guard lock(s.mutex);
  s.names.insert(name);
}

ChildEnvironment::ChildEnvironment() {
  const std::string runtime = RuntimeDirectory();
  std::set<std::string> secrets;
  {
    Secrets& s = GetSecrets();
    std::lock_guard lock(s.mutex);
    secrets = s.names;
  }
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited runtime variable is dropped only when the line after the loop will replace it,
    // so the child never sees two.
    if (secrets.count(name) || (!runtime.empty() && name == kRuntimeVariable)) continue;
    entries_.push_back(entry);
  }
  if (!runtime.empty()) entries_.push_back(std::string(kRuntimeVariable) + "=" + runtime);
  // Taken once entries_ is complete, because a further push_back could move the strings and leave
  // these pointers dangling.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace platform
