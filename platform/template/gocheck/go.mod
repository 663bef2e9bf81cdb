module velmo/gocheck

go 1.19
