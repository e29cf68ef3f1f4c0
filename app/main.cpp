#include "app/Startup.h"

int main(int argc, char** argv)
{
    // The installed build keeps its files in the per-user folder; every other build keeps
    // them beside the executable. Chosen when building, never guessed from where it runs.
#ifdef WENDELOR_PER_USER_FOLDER
    return Startup::run(argc, argv, Startup::Folder::PerUser);
#else
    return Startup::run(argc, argv, Startup::Folder::ProgramDirectory);
#endif
}
