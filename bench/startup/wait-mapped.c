/* Starts a program and prints the milliseconds until a window with the given title is viewable
 * on the X display, polling every 5 ms; then ends the program.
 *
 *   wait-mapped TITLE PROGRAM [ARG...]
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Xlib's default handler ends the process on an error, so a window destroyed between being listed
   and being queried would stop the measurement. */
static int ignoreErrors(Display* d, XErrorEvent* e) {
    (void)d;
    (void)e;
    return 0; /* windows may vanish while we look at them */
}

/* Searches depth first from w. The title must match exactly and the window must be viewable, which
   X grants only when its ancestors are mapped too. With the root at depth 0, names are checked
   down to depth 4, whose children are not visited. */
static int hasViewable(Display* d, Window w, const char* title, int depth) {
    XWindowAttributes attributes;
    char* name = NULL;
    if (XFetchName(d, w, &name) && name != NULL) {
        const int same = strcmp(name, title) == 0;
        XFree(name);
        if (same && XGetWindowAttributes(d, w, &attributes) &&
            attributes.map_state == IsViewable) {
            return 1;
        }
    }
    if (depth > 3) {
        return 0;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        /* The first match ends the loop through its condition instead of a return, so the list of
           children is still freed. */
        for (unsigned int i = 0; i < count && !found; ++i) {
            found = hasViewable(d, children[i], title, depth + 1);
        }
        if (children != NULL) {
            XFree(children);
        }
    }
    return found;
}

/* The monotonic clock does not jump when the system time is set, so differences between two calls
   stay meaningful. */
static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: wait-mapped TITLE PROGRAM [ARG...]\n");
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (d == NULL) {
        fprintf(stderr, "wait-mapped: no display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    /* Taken before the fork, so the printed figure includes creating the process and loading the
       program. */
    const double start = nowMs();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[2], argv + 2);
        /* _exit leaves the parent's copied stdio buffers unflushed; a failed exec then shows up as
           an early end in the polling loop. */
        _exit(127);
    }
    int status = 0;
    while (nowMs() - start < 30000) {
        if (hasViewable(d, DefaultRootWindow(d), argv[1], 0)) {
            printf("%.1f\n", nowMs() - start);
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
            return 0;
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            fprintf(stderr, "wait-mapped: %s ended before its window showed\n", argv[2]);
            return 1;
        }
        usleep(5000);
    }
    /* SIGKILL cannot be caught or ignored, so the wait that follows does not depend on the
       program's cooperation. */
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    fprintf(stderr, "wait-mapped: no window \"%s\" within 30 s\n", argv[1]);
    return 1;
}
