// Validators of keys and of their argument records.
#include "zolt_base_int.h"

extern "C" {

// Checks keys and the argument records of their create and destroy calls, returning a truth value
// and logging nothing itself. A null record is refused before its fields are read, and the object
// variants also require a valid database.
ZOLT_API int zolt_key_t_validate(zolt_key_t *key)
{
    return zolt::truth(zolt::key_valid(key));
}

ZOLT_API int zolt_key_t_create_args_t_validate(zolt_key_t_create_args_t *args)
{
    return zolt::truth(args && zolt::key_sizes_ok(args->key_bitsize, args->key_bytesize));
}

ZOLT_API int zolt_key_t_destroy_args_t_validate(zolt_key_t_destroy_args_t *args)
{
    return zolt::truth(args && args->keyp);
}

ZOLT_API int zolt_key_t_object_create_args_t_validate(zolt_key_t_object_create_args_t *args)
{
    // The nested key arguments pass the same size check as for plain keys.
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && zolt_key_t_create_args_t_validate(&args->key_args));
}

ZOLT_API int zolt_key_t_object_destroy_args_t_validate(zolt_key_t_object_destroy_args_t *args)
{
    return zolt::truth(args && zolt_db_t_validate(args->mdb) && args->key);
}

} // extern "C"
