/*
 * Turns lines typed on standard input into calls to registered command handlers, run on the main
 * thread. run starts a detached reader thread that queues each line under the mutex and posts
 * WM_NULL to wake the main thread. The main thread pumps messages through the simulator until a
 * line or end of input is queued, then drains the queue through runLine. runLine splits a line
 * into words, answers help, quit and exit itself, dispatches the rest by first word, and catches
 * std::exception so one bad command does not end the session.
 */
#include "host_simulator/Console.h"

#include <iostream>
#include <sstream>
#include <thread>

#include "host_simulator/HostSimulator.h"

namespace hostsim {

// Splits on runs of whitespace: "  fire  set " gives {"fire", "set"}, and a blank line gives no
// words.
std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

void Console::addCommand(const std::string& name, const std::string& help, Handler handler) {
    // Registering a name again replaces its help and handler.
    commands_[name] = Command{help, std::move(handler)};
}

bool Console::runLine(const std::string& line) {
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
        return true;
    if (words[0] == "quit" || words[0] == "exit")
        return false;
    if (words[0] == "help") {
        std::cout << "commands:\n  help  this list\n  quit  shut the plug-in down and exit\n"
                     "  exit  the same as quit\n";
        for (const auto& command : commands_)
            std::cout << "  " << command.first << "  " << command.second.help << "\n";
        std::cout << std::flush;
        return true;
    }
    auto it = commands_.find(words[0]);
    if (it == commands_.end()) {
        std::cout << "unknown command: " << words[0] << " (try help)" << std::endl;
        return true;
    }
    // Handlers get only the arguments, without the command name.
    words.erase(words.begin());
    try {
        it->second.handler(words);
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
    }
    return true;
}

void Console::run() {
    DWORD mainThread = GetCurrentThreadId();
    std::thread reader([this, mainThread] {
        for (std::string line; std::getline(std::cin, line);) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            // The posted message makes pumpUntil return to its condition, so the queued line is
            // seen without waiting for other traffic.
            PostThreadMessageW(mainThread, WM_NULL, 0, 0);
            // Compared with the whole line, so only an exact "quit" or "exit" stops the reader;
            // runLine still ends the session on either word.
            if (line == "quit" || line == "exit")
                break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Set both at end of input and after quit; the main loop stops once the queue is empty and
        // this is set.
        inputEnded_ = true;
        PostThreadMessageW(mainThread, WM_NULL, 0, 0);
    });
    reader.detach(); // may stay blocked on input after "quit"

    bool running = true;
    while (running) {
        Simulator::instance().pumpUntil(
            [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                return !lines_.empty() || inputEnded_;
            },
            INFINITE);
        // Drains every queued line before pumping again.
        for (;;) {
            std::string line;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (lines_.empty()) {
                    if (inputEnded_)
                        running = false;
                    break;
                }
                line = lines_.front();
                lines_.pop_front();
            }
            // runLine returns false for quit or exit; lines queued after it are left unrun.
            if (!runLine(line)) {
                running = false;
                break;
            }
        }
    }
}

} // namespace hostsim
