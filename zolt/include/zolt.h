/* libzolt: multibit-trie database for fixed-width binary keys of up to 112 bits. */
#ifndef ZOLT_H
#define ZOLT_H

#include "zolt_types.h"
#include "zolt_log.h"
#include "zolt_memory.h"
#include "zolt_config.h"
#include "zolt_string.h"
#include "zolt_key.h"
#include "zolt_stats.h"
#include "zolt_status.h"
#include "zolt_node.h"
#include "zolt_node_utils.h"
#include "zolt_node_string.h"
#include "zolt_node_callbacks.h"
#include "zolt_lookup.h"
#include "zolt_add.h"
#include "zolt_remove.h"
#include "zolt_update.h"
#include "zolt_walk.h"
#include "zolt_db.h"

#endif
