#pragma once

// What the OS layer's menus ask of the program for their labels and shortcut texts; the
// program (its app object) answers.

class FWideString;

class FIOsMenuTexts
{
public:
    // Null when no display string has the name the script gave for the key.
    virtual const FWideString* GetCtrlMenuText() = 0;
    virtual const FWideString* GetShiftMenuText() = 0;
    virtual const FWideString* GetAltMenuText() = 0;
    virtual const FWideString* GetDelMenuText() = 0;
    // Whether the script has a display string of that name; `text` is its current text, or
    // null when it has none in any language.
    virtual bool GetDisplayText(const FWideString& name, const FWideString*& text) = 0;

protected:
    ~FIOsMenuTexts() = default;
};
