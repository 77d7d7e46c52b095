#pragma once

// Another program's window on the same display, as a terminal is beside Rawbench: the user
// clicks into it and types there. It has its own connection to the X server, so to Rawbench it
// is a stranger's window.

#include <memory>
#include <string>

class AnotherProgram
{
public:
    // A window at (left, top) of the screen, shown and waited for.
    AnotherProgram(int left, int top, int width, int height);
    ~AnotherProgram();
    AnotherProgram(const AnotherProgram&) = delete;
    AnotherProgram& operator=(const AnotherProgram&) = delete;

    bool IsShown() const;
    // A click of the hand into it: under a window manager the manager gives it the keys; without
    // one it takes them itself, as programs do where no manager runs.
    bool ClickInto();
    // Whether the X server gives it the keys.
    bool HasKeys() const;
    // Reads what reached it; the keys typed into it so far, by name, space-separated.
    void Pump();
    const std::string& Typed() const { return m_typed; }
    // Its place among the display's top-level windows, bottom first; -1 when unknown.
    int StackingPlace() const;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::string m_typed;
};
