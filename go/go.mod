module velmo

go 1.19
