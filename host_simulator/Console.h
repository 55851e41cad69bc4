// The host simulator's console: commands typed on standard input, run on the main
// thread between messages.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <deque>
#include <string>
#include <vector>

namespace hostsim {

class Console {
  public:
    using Handler = std::function<void(const std::vector<std::string>& args)>;
    void addCommand(const std::string& name, const std::string& help, Handler handler);
    // Reads standard input on a helper thread; commands run on the calling (main) thread
    // while it pumps messages. Returns when "quit" is typed or the input ends.
    void run();

  private:
    bool runLine(const std::string& line);
    struct Command {
        std::string help;
        Handler handler;
    };
    std::map<std::string, Command> commands_;
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool inputEnded_ = false;
};

std::vector<std::string> splitWords(const std::string& line);

} // namespace hostsim
