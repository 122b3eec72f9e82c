// zelagent-x11: the X11 capture agent that zelserver-x11 starts.

int main() { return 1; }
