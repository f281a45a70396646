// A small ragdoll plug-in for the binding tests. One source builds every case: PLUGIN_VERSION
// and PLUGIN_SIZE choose what its table claims. It registers a command and a cvar and notes
// its shutdown in the working folder, so tests see each step from outside.
#include <cstdio>

#include "shared/ragdoll_api.h"

namespace {
const ragdoll_engine_api_t* engine;
ragdoll_plugin_api_t table;

void Hello() { engine->Print("rd hello %s\n", engine->ArgAt(1)); }

void Init()
{
    engine->Print("testdoll init services=%d\n", engine->size);
    engine->AddCommand("rd_hello", Hello);
    engine->CvarGet("rd_tuning", "3", 0);
}

void Shutdown()
{
    if (FILE* f = std::fopen("shutdown.txt", "a")) {
        std::fputs("down\n", f);
        std::fclose(f);
    }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) const ragdoll_plugin_api_t* DVX_GetRagdollPluginAPI(
    const ragdoll_engine_api_t* e)
{
    engine = e;
    if (e->version != 1) return nullptr;
    table.version = PLUGIN_VERSION;
    table.size = PLUGIN_SIZE;
    table.name = "testdoll";
    table.OnInit = Init;
    table.OnShutdown = Shutdown;
    return &table;
}
