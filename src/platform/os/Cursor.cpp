/*
 * Holds the one process-wide cursor value and forwards each actual change to the installed hook.
 */
#include "platform/os/Cursor.h"

#include <utility>

namespace cvl::os {

namespace {

TCursor gCursor = TCursor::crDefault;

TCursorHook& Hook()
{
    static TCursorHook hook;
    return hook;
}

} // namespace

TCursor ScreenCursor()
{
    return gCursor;
}

void SetScreenCursor(TCursor cursor)
{
    // Setting the current value again reaches no hook.
    if (cursor == gCursor)
        return;
    gCursor = cursor;
    if (Hook())
        Hook()(cursor);
}

void SetScreenCursorHook(TCursorHook hook)
{
    Hook() = std::move(hook);
}

} // namespace cvl::os
