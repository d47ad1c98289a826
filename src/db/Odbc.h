// The functions of the ODBC library, for this folder alone.
#pragma once

#include "util/String.h"

#include <sql.h>
#include <sqlext.h>

// Names once each ODBC function in use, so that the table of pointers and the code that fills it
// cannot differ. The struct below expands the list into members, and bindFunctions in
// DBLibrary.cpp expands it again into one lookup for each. A function added here is therefore also
// required: if the library lacks it, DBLibrary::init does not accept that library.
#define CORVAL_ODBC_FUNCTIONS(FUNCTION)                                                                                \
    FUNCTION(SQLAllocHandle)                                                                                           \
    FUNCTION(SQLBindParameter)                                                                                         \
    FUNCTION(SQLConnect)                                                                                               \
    FUNCTION(SQLDisconnect)                                                                                            \
    FUNCTION(SQLDriverConnect)                                                                                         \
    FUNCTION(SQLEndTran)                                                                                               \
    FUNCTION(SQLExecDirect)                                                                                            \
    FUNCTION(SQLFetch)                                                                                                 \
    FUNCTION(SQLFreeHandle)                                                                                            \
    FUNCTION(SQLGetData)                                                                                               \
    FUNCTION(SQLGetDiagRec)                                                                                            \
    FUNCTION(SQLGetInfo)                                                                                               \
    FUNCTION(SQLNumResultCols)                                                                                         \
    FUNCTION(SQLSetConnectAttr)                                                                                        \
    FUNCTION(SQLSetEnvAttr)

// The pointers are null until the library is bound. The environment is allocated last, through one
// of them.
struct Odbc {
// SQLFetch, for example, becomes a member SQLFetch with the type of a pointer to the global
// function. The :: is needed because the member has the same name, and decltype takes only the
// type, so nothing here links to the library.
#define MEMBER(name) decltype(&::name) name = nullptr;
    CORVAL_ODBC_FUNCTIONS(MEMBER)
#undef MEMBER
    SQLHANDLE environment = nullptr;
};

// Only after DBLibrary::init has succeeded.
const Odbc& odbc();
