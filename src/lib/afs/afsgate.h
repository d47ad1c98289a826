// Sets of a user's AFS tokens, always locked; for C and C++. Callers take turns.
// Sets and results are malloc memory and the caller's.
#pragma once

#include "afs/qv_crypt.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int version;
    int count;
    int size; // of one item
} afs_head_t;

typedef struct {
    struct ktc_principal service;
    struct ktc_token token;
    struct ktc_principal client;
} afs_item_t;

typedef struct {
    afs_head_t head;
    afs_item_t* item;
} afs_data_t;

// One AFS_TOKEN_ result for each item. Release the vector and the record with free.
typedef struct {
    int count;
    int* rc_vector;
} afs_rc_t;

afs_data_t* afs_InitData(afs_data_t* set);
// A new set of the tokens in the cache.
afs_data_t* afs_GetData(void);
// Appends the tokens in the cache. Null when memory runs out; the set then keeps what it has.
afs_item_t* afs_GetItems(afs_data_t* set);
// 1 when it gave the next service and moved the index on, 0 at the end.
int afs_ListTokens(int* index, struct ktc_principal* service);
// Puts every token into the cache. Null for an empty set.
afs_rc_t* afs_SetData(afs_data_t* set);

// Renews every item by a run of the program, as the user and with these entries added to the environment. The program
// reads service, client and clear token, and writes the new ones in the same order. An item that fails stays as it
// was. 1 when there were items and all were renewed. Needs root as real or effective user, and waits for its own
// children, without a time limit.
int afs_DoGetNewToks(afs_data_t* set, char* program, char** environment, char* user);

// 1 when the process is in a new authentication group.
int afs_DoSetPag(void);
int afs_DestroyTkn(void);

// Both give null. The first keeps the count, so the set is then fit only for afs_InitData or afs_PurgeData.
afs_item_t* afs_PurgeItems(afs_data_t* set);
afs_data_t* afs_PurgeData(afs_data_t* set);

#ifdef __cplusplus
}
#endif
