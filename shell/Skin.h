#pragma once

namespace vq {

// The program's skin: a style sheet over the whole application, the light one or the dark one
// after the application's palette at the time it is applied.
class TSkin
{
public:
    // On: the sheet that suits the palette; off: no sheet.
    void SetActive(bool active);
    bool Active() const { return m_active; }
    // Whether the skin is on and the palette turned light or dark since it was applied; applying
    // it again (SetActive(Active())) makes it follow.
    bool Outdated() const;

private:
    bool m_active = false;
    bool m_dark = false; // the sheet in use is the dark one
};

} // namespace vq
