// A mod's game library for the launcher's export check: the classic entry always, the
// extended one when built for it, and a local helper that must never count.
extern "C" {
__attribute__((visibility("default"))) void* GetGameAPI(void*) { return nullptr; }
#if GAMELIB_EXTENDED
__attribute__((visibility("default"))) void* GetGameAPIEx(void*, int) { return nullptr; }
#endif
}
static int LocalHelper() { return 1; }
int (*keep_helper)() = LocalHelper;
