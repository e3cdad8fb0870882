_PLEXA_C_API: object
