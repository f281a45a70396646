// What the launcher window's tests ask of the X server beside xdotool: pixels of a window read
// back, a window's size hints, and the window manager's close request.
//   launcher_window_probe pixels WINDOW X,Y...   one line "X,Y R G B" per point
//   launcher_window_probe hints WINDOW           "min W H max W H"
//   launcher_window_probe close WINDOW           the close request a window manager sends
//   launcher_window_probe shot WINDOW FILE       the whole window as a binary PPM
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned long Pixel(XImage* image, int x, int y, int* r, int* g, int* b)
{
    const unsigned long p = XGetPixel(image, x, y);
    *r = (int)((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
    *g = (int)((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
    *b = (int)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    return p;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    const Window window = (Window)std::strtoul(argv[2], nullptr, 0);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 4;
    const char* command = argv[1];
    if (!std::strcmp(command, "hints")) {
        XSizeHints hints{};
        long supplied = 0;
        XGetWMNormalHints(display, window, &hints, &supplied);
        std::printf("min %d %d max %d %d\n", (hints.flags & PMinSize) ? hints.min_width : 0,
                    (hints.flags & PMinSize) ? hints.min_height : 0, (hints.flags & PMaxSize) ? hints.max_width : 0,
                    (hints.flags & PMaxSize) ? hints.max_height : 0);
    } else if (!std::strcmp(command, "close")) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    } else {
        XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        if (!image) return 5;
        int r, g, b;
        if (!std::strcmp(command, "pixels")) {
            for (int i = 3; i < argc; ++i) {
                int x = -1, y = -1;
                if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2 || x < 0 || y < 0 || x >= attributes.width ||
                    y >= attributes.height)
                    return 6;
                Pixel(image, x, y, &r, &g, &b);
                std::printf("%d,%d %d %d %d\n", x, y, r, g, b);
            }
        } else if (!std::strcmp(command, "shot") && argc > 3) {
            FILE* f = std::fopen(argv[3], "wb");
            if (!f) return 7;
            std::fprintf(f, "P6\n%d %d\n255\n", attributes.width, attributes.height);
            for (int y = 0; y < attributes.height; ++y)
                for (int x = 0; x < attributes.width; ++x) {
                    Pixel(image, x, y, &r, &g, &b);
                    std::fputc(r, f), std::fputc(g, f), std::fputc(b, f);
                }
            std::fclose(f);
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return 0;
}
