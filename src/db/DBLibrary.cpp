// Loading the ODBC library.
#include "db/DBLibrary.h"

#include "db/Odbc.h"
#include "util/Debug.h"
#include "util/Mutex.h"

#include <dlfcn.h>
#include <odbcinst.h>

namespace {

// The plain name comes only with the development package.
constexpr const char* LibraryNames[] = {DBLibrary::Name, "libodbc.so.2"};

Mutex loading;
// Filled once under the lock above. A non-null environment is the sign that loading is complete.
Odbc functions;

bool bindFunctions(void* library)
{
    bool complete = true;
// The &= does not short-circuit, so each name is looked up even after one is missing; a single
// missing one makes the library unusable.
#define BIND(name) complete &= !!(functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, #name)));
    CORVAL_ODBC_FUNCTIONS(BIND)
#undef BIND
    return complete;
}

bool load(const char* name)
{
    // RTLD_NOW resolves symbols here, so a library with unmet dependencies fails now and the next
    // name is tried, not at some later call.
    void* const library = dlopen(name, RTLD_NOW);
    if (!library) {
        dprintfx(Debug::Database, "Cannot load %s: %s\n", name, dlerror());
        return false;
    }
    if (!bindFunctions(library) ||
        !SQL_SUCCEEDED(functions.SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &functions.environment)))
        return false;
    // ODBC wants the version set before a connection handle is allocated from the environment.
    functions.SQLSetEnvAttr(functions.environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<void*>(SQL_OV_ODBC3), 0);
    return true;
}

} // namespace

bool DBLibrary::init()
{
    const MutexLock hold(loading);
    if (functions.environment)
        return true;
    for (const char* name : LibraryNames)
        if (load(name))
            return true;
    return false;
}

string DBLibrary::sourceAttribute(const string& dataSource, const char* name)
{
    // The driver manager reads the files with a library of its own, which it loads along with itself.
    static void* const library = dlopen("libodbcinst.so.2", RTLD_NOW);
    // Looked up once. If it is not found, later calls return the empty text too.
    static const auto read = reinterpret_cast<decltype(&::SQLGetPrivateProfileString)>(
        library ? dlsym(library, "SQLGetPrivateProfileString") : nullptr);
    char value[4096] = {};
    // The result is the length read, so an attribute that is present but empty counts as none.
    if (!read || read(dataSource.c_str(), name, "", value, sizeof value, "odbc.ini") <= 0)
        return {};
    return value;
}

const Odbc& odbc()
{
    return functions;
}
