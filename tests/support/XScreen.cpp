/*
 * Reads and drives the X server for tests, each XScreen on a connection of its own that is null
 * when no display can be opened, so every method first checks isOpen and then does nothing or
 * returns an empty result. Queries walk the window tree with XQueryTree and read each window's
 * screen bounds, name and _NET_WM_PID, all under a TolerateXErrors that ignores errors from
 * windows vanishing mid-walk and syncs before the previous handler returns. A separate connection,
 * opened during static initialisation, creates the window-manager atoms before any test runs. grab
 * turns the server's pixel values into opaque ARGB colours using the image's channel masks.
 */
#include "support/XScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <functional>

namespace test_support
{
// Keeps the Display pointer out of the header; XOpenDisplay (nullptr) connects to $DISPLAY and
// gives null when that fails, which isOpen reports.
struct XScreen::Connection
{
    Display* display = XOpenDisplay (nullptr);

    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

namespace
{
// A desktop's window manager and toolkits create the window-manager atoms; the framework only looks
// them up when it first talks to the display, and on a bare display it would set properties named
// by no atom (an X error that ends the process). They are made before any test starts, on a
// connection kept for the life of the process: a display with no client left resets and forgets them.
void makeWindowManagerAtoms (Display* display)
{
    // With only_if_exists False, XInternAtom creates any atom that is missing; XSync waits until
    // the server has made them all.
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    XSync (display, False);
}

struct DisplayKeptForTheProcess
{
    DisplayKeptForTheProcess()
    {
        if (display != nullptr)
            makeWindowManagerAtoms (display);
    }
    ~DisplayKeptForTheProcess()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* const display = XOpenDisplay (nullptr);
};
// A namespace-scope object, so its constructor runs during static initialisation, before main and
// any test.
const DisplayKeptForTheProcess windowManagerAtomsKept;

// Another client's window may go away between two requests about it; Xlib's default handler would
// end the test process for that. The handler is process-wide, so it is swapped in for one call at a
// time and every request is finished (XSync) before the previous handler is back.
class TolerateXErrors
{
public:
    // The process-wide handler is swapped here and restored in the destructor, so the scope of
    // this object is the span in which errors are dropped.
    explicit TolerateXErrors (Display* d) : display (d), previous (XSetErrorHandler (ignore)) {}

    ~TolerateXErrors()
    {
        // Xlib reports errors asynchronously, so replies still in flight must arrive while ignore
        // is installed.
        XSync (display, False);
        XSetErrorHandler (previous);
    }

private:
    static int ignore (Display*, XErrorEvent*) { return 0; }

    Display* display;
    XErrorHandler previous;
};

std::vector<::Window> childrenOf (Display* display, ::Window window)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    // XQueryTree returns 0 when the window is gone, giving an empty list rather than an error.
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return {};

    // Copied so the Xlib-owned array can be freed at once; with no children the pointer may be
    // null.
    std::vector<::Window> result (children, children + count);
    if (children != nullptr)
        XFree (children);
    return result;
}

// Size and position in screen coordinates, when the window still exists.
bool boundsOf (Display* display, ::Window window, juce::Rectangle<int>& bounds, bool& viewable)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return false;

    int x = 0, y = 0;
    ::Window child = 0;
    // Attribute coordinates are relative to the parent, so the origin is translated to the root: a
    // child at (10, 20) inside a top-level at (100, 50) gives (110, 70).
    if (XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child) == 0)
        return false;

    bounds = { x, y, attributes.width, attributes.height };
    // IsViewable needs the window and every ancestor mapped.
    viewable = attributes.map_state == IsViewable;
    return true;
}

// One item of a window property of the given type and format, as the bytes XGetWindowProperty returns.
template <typename Use>
void withProperty (Display* display, ::Window window, const char* name, Atom type, Use use)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long items = 0, bytesLeft = 0;
    unsigned char* data = nullptr;

    // Reads at most 1024 32-bit units without deleting; a property of another type comes back with
    // actualType differing, and is then skipped.
    const auto status = XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 1024, False, type,
                                            &actualType, &actualFormat, &items, &bytesLeft, &data);
    if (status == Success && data != nullptr && actualType == type && items > 0)
        use (data, items);
    if (data != nullptr)
        XFree (data);
}

juce::String nameOf (Display* display, ::Window window)
{
    juce::String name;
    // The UTF-8 _NET_WM_NAME is preferred; for format 8 the item count is the byte length.
    withProperty (display, window, "_NET_WM_NAME", XInternAtom (display, "UTF8_STRING", False),
                  [&name] (const unsigned char* data, unsigned long length)
                  { name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (length)); });

    // Falls back to the legacy WM_NAME through XFetchName when no UTF-8 name was found.
    if (name.isEmpty())
    {
        char* plain = nullptr;
        if (XFetchName (display, window, &plain) != 0 && plain != nullptr)
        {
            name = plain;
            XFree (plain);
        }
    }
    return name;
}

long pidOf (Display* display, ::Window window)
{
    long pid = -1;
    // Format-32 properties come back as longs, whatever their size on the wire.
    withProperty (display, window, "_NET_WM_PID", XA_CARDINAL,
                  [&pid] (const unsigned char* data, unsigned long) { pid = *reinterpret_cast<const long*> (data); });
    return pid;
}

// Counts the trailing zero bits of a channel mask: 0xff00 gives 8, and an empty mask gives 0.
int shiftOf (unsigned long mask)
{
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

XScreen::XScreen() : connection (std::make_unique<Connection>()) {}

XScreen::~XScreen() = default;

bool XScreen::isOpen() const { return connection->display != nullptr; }

std::vector<XScreen::Window> XScreen::windowsOfProcess (int pid) const
{
    std::vector<Window> found;
    if (! isOpen())
        return found;

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);

    // Only direct children of the root are looked at, with no reparenting window manager in
    // between; windows without a _NET_WM_PID read as -1.
    for (const auto window : childrenOf (display, DefaultRootWindow (display)))
    {
        juce::Rectangle<int> bounds;
        bool viewable = false;
        if (pidOf (display, window) == pid && boundsOf (display, window, bounds, viewable) && viewable)
            found.push_back ({ window, bounds, nameOf (display, window) });
    }
    return found;
}

std::vector<XScreen::Window> XScreen::windowsInsideOfSize (const Window& top, int width, int height) const
{
    std::vector<Window> found;
    if (! isOpen())
        return found;

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);

    // Held in a std::function so the lambda can call itself; the search is depth first and keeps
    // descending below a match, while a window that is not viewable is skipped with its whole
    // subtree.
    std::function<void (::Window)> search = [&] (::Window parent)
    {
        for (const auto window : childrenOf (display, parent))
        {
            juce::Rectangle<int> bounds;
            bool viewable = false;
            if (! boundsOf (display, window, bounds, viewable) || ! viewable)
                continue;
            if (bounds.getWidth() == width && bounds.getHeight() == height)
                found.push_back ({ window, bounds, nameOf (display, window) });
            search (window);
        }
    };
    search (top.id);
    return found;
}

juce::Image XScreen::grab (juce::Rectangle<int> area) const
{
    if (! isOpen())
        return {};

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);

    const juce::Rectangle<int> screen (DisplayWidth (display, DefaultScreen (display)),
                                       DisplayHeight (display, DefaultScreen (display)));
    // An empty area or one reaching past the screen yields an invalid image instead of a failing
    // XGetImage on the root.
    if (area.isEmpty() || ! screen.contains (area))
        return {};

    auto* pixels =
        XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(), static_cast<unsigned int> (area.getWidth()),
                   static_cast<unsigned int> (area.getHeight()), AllPlanes, ZPixmap);
    if (pixels == nullptr)
        return {};

    // Extracts a channel and rescales it to 0..255 with rounding: a 5-bit red mask 0xf800 has
    // shift 11 and maximum 31, so a value of 16 becomes (16 * 255 + 15) / 31 = 132.
    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        const auto value = (pixel & mask) >> shiftOf (mask);
        const auto maximum = mask >> shiftOf (mask);
        return static_cast<juce::uint8> (maximum == 0 ? 0 : (value * 255 + maximum / 2) / maximum);
    };

    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
    {
        const juce::Image::BitmapData out (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (pixels, x, y);
                out.setPixelColour (x, y,
                                    juce::Colour (channel (pixel, pixels->red_mask), channel (pixel, pixels->green_mask),
                                                  channel (pixel, pixels->blue_mask)));
            }
    }
    // The XImage and its pixel data are freed once every pixel has been copied.
    XDestroyImage (pixels);
    return image;
}

juce::String XScreen::describeAllWindows() const
{
    if (! isOpen())
        return "no X display";

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);
    juce::String text;

    // Unlike the searches, unmapped windows are listed too (marked), each level indented by two
    // more spaces.
    std::function<void (::Window, int)> describe = [&] (::Window parent, int depth)
    {
        for (const auto window : childrenOf (display, parent))
        {
            juce::Rectangle<int> bounds;
            bool viewable = false;
            if (! boundsOf (display, window, bounds, viewable))
                continue;
            text << juce::String::repeatedString ("  ", depth) << juce::String::toHexString (static_cast<juce::int64> (window))
                 << " \"" << nameOf (display, window) << "\" " << bounds.toString() << (viewable ? "" : " (unmapped)") << " pid "
                 << pidOf (display, window) << "\n";
            describe (window, depth + 1);
        }
    };
    describe (DefaultRootWindow (display), 0);
    return text;
}

void XScreen::parkPointer() const
{
    if (! isOpen())
        return;

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);
    // With source None, the pointer moves to absolute root coordinates; width - 1 and height - 1
    // are the last pixel.
    XWarpPointer (display, None, DefaultRootWindow (display), 0, 0, 0, 0, DisplayWidth (display, DefaultScreen (display)) - 1,
                  DisplayHeight (display, DefaultScreen (display)) - 1);
}

bool XScreen::pressKey (const Window& window, const char* keysymName) const
{
    if (! isOpen())
        return false;

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);
    // An unknown name gives NoSymbol, which maps to keycode 0 and makes the call fail.
    const auto keycode = XKeysymToKeycode (display, XStringToKeysym (keysymName));
    if (keycode == 0)
        return false;

    // Focus goes first so that the faked key events are delivered to this window.
    XSetInputFocus (display, static_cast<::Window> (window.id), RevertToPointerRoot, CurrentTime);
    // The release is only sent when the press succeeded.
    return XTestFakeKeyEvent (display, keycode, True, CurrentTime) != 0
           && XTestFakeKeyEvent (display, keycode, False, CurrentTime) != 0;
}

bool XScreen::click (juce::Point<int> point) const
{
    if (! isOpen())
        return false;

    auto* display = connection->display;
    const TolerateXErrors tolerate (display);
    // The pointer must be at the point before the press, since the click goes wherever the pointer
    // is.
    return XTestFakeMotionEvent (display, DefaultScreen (display), point.x, point.y, CurrentTime) != 0
           && XTestFakeButtonEvent (display, 1, True, CurrentTime) != 0
           && XTestFakeButtonEvent (display, 1, False, CurrentTime) != 0;
}

XScreen::Window XScreen::createWindow (juce::Rectangle<int> bounds) const
{
    if (! isOpen())
        return {};

    auto* display = connection->display;
    // The atoms are interned on this connection too, so they exist before a plug-in view is
    // embedded in the new window.
    makeWindowManagerAtoms (display);

    const auto screen = DefaultScreen (display);
    // No border; border and background are both black.
    const auto window = XCreateSimpleWindow (
        display, DefaultRootWindow (display), bounds.getX(), bounds.getY(), static_cast<unsigned> (bounds.getWidth()),
        static_cast<unsigned> (bounds.getHeight()), 0, BlackPixel (display, screen), BlackPixel (display, screen));
    // No window manager runs on the test's display: the window stays where it was put.
    XMapRaised (display, window);
    // Syncing means the window exists and is mapped on the server before its id is handed to
    // another process.
    XSync (display, False);
    return { window, bounds, {} };
}

void XScreen::destroyWindow (const Window& window) const
{
    if (! isOpen() || window.id == 0)
        return;

    const TolerateXErrors tolerate (connection->display);
    // TolerateXErrors syncs on leaving, so the destroy has reached the server on return, and an
    // error for a window already gone is ignored.
    XDestroyWindow (connection->display, static_cast<::Window> (window.id));
}
void XScreen::setMapped (const Window& window, bool mapped) const
{
    if (! isOpen() || window.id == 0)
        return;

    if (mapped)
        XMapRaised (connection->display, static_cast<::Window> (window.id));
    else
        XUnmapWindow (connection->display, static_cast<::Window> (window.id));
    XSync (connection->display, False);
}
} // namespace test_support
