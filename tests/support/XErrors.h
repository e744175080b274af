#pragma once

namespace kelvaron::test
{
    /** Lets windows open on a bare virtual display without Xlib ending the process. */
    void ignoreXErrors();
}
