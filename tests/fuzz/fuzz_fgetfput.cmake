# (to be written: FGET/FPUT column arithmetic)
