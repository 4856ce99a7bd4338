# tovik-mail-previous: "p"
# tovik-mail-settings: [true,"S","M",null]
keep;
# tovik-mail-settings: {}